#pragma once

#include <QDialog>
#include <QRect>
#include <QString>

class TLumForm;
class TSkinManager;

// A skinned modal dialog: frameless, drawn by the skin form, not sizable, centred on its
// owner (on the screen without one). Controls are placed by rectangle, as the skin's
// "Position" expects. The skin manager may be absent (tests, a program without a skin):
// the controls then draw their built-in look.
class TLumDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLumDialog)

public:
    TLumDialog(QWidget* owner, TSkinManager* skins, const QString& name, const QString& caption, QSize clientSize);

    TLumForm& Form() const { return *m_form; }
    TSkinManager* Skins() const { return m_skins; }

    // A control of type T named name (its objectName, which the skin and tests find).
    template <typename T>
    T* Make(QWidget* parent, const char* name, const QRect& bounds)
    {
        auto* control = new T(parent);
        control->setObjectName(QString::fromLatin1(name));
        control->setGeometry(bounds);
        return control;
    }

protected:
    void showEvent(QShowEvent* event) override;
    // Registers the finished dialog with the skin; call at the end of the constructor.
    void ApplySkin();

private:
    TLumForm* m_form;
    TSkinManager* m_skins;
    bool m_placed = false;
};

// A tip window over the main window: frameless, never taking the focus, drawn like a skin
// panel. Its own window, so that it also shows above a game window embedded below it.
constexpr Qt::WindowFlags kTipWindowFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus;
void SetupTipWindow(QWidget* tip, const QString& name);
