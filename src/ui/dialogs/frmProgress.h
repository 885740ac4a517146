#pragma once

#include "ui/dialogs/LumDialog.h"

class TLumLabel;

// A skinned progress dialog for long work that can be cancelled: a line of text, a bar and
// "取消". The close box cancels too. The work itself runs elsewhere and reports here.
class TfrmProgress final : public TLumDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmProgress)

public:
    TfrmProgress(QWidget* owner, TSkinManager* skins, const QString& caption);

    void SetText(const QString& text);
    // position of total steps done.
    void SetProgress(int position, int total);
    QString Text() const;
    int Position() const { return m_position; }
    bool Cancelled() const { return m_cancelled; }

signals:
    void OnCancel();

protected:
    void paintEvent(QPaintEvent* event) override;
    void reject() override;

private:
    QRect BarRect() const;

    TLumLabel* m_text;
    int m_position = 0;
    int m_total = 0;
    bool m_cancelled = false;
};
