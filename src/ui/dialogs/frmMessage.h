#pragma once

#include <QString>

#include "ui/dialogs/LumDialog.h"

class TLumButton;
class TLumLabel;

// A skinned question with two buttons: "是"/"否" or "确定"/"取消". The window's close box
// answers like the second button.
class TfrmMessage final : public TLumDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmMessage)

public:
    enum class TButtons
    {
        YesNo,
        OkCancel,
    };

    TfrmMessage(QWidget* owner, TSkinManager* skins, const QString& caption, const QString& text, TButtons buttons);

    // Runs the question modally; true for "是" or "确定".
    static bool Ask(QWidget* owner, TSkinManager* skins, const QString& caption, const QString& text, TButtons buttons);

    const QString& Text() const { return m_text; }

private:
    QString m_text;
};
