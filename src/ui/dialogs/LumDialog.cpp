/*
 * Provides the skinned dialog base. The constructor sets the name, caption, modality and client
 * size, and attaches a skin form that cannot be resized. Subclasses then add their controls and
 * call ApplySkin to register with the skin manager. The first show centres the window.
 * SetupTipWindow gives a tip widget the skin panel look through a message redirector.
 */
#include "ui/dialogs/LumDialog.h"

#include <QGuiApplication>
#include <QScreen>

#include "skin/LumForm.h"
#include "skin/MessageRedirector.h"
#include "skin/SkinManager.h"

TLumDialog::TLumDialog(QWidget* owner, TSkinManager* skins, const QString& name, const QString& caption,
                       QSize clientSize)
    : QDialog(owner), m_skins(skins)
{
    setObjectName(name);
    setWindowTitle(caption);
    setModal(true);
    resize(clientSize); // the client area: the skin's frame grows around it
    m_form = new TLumForm(this);
    m_form->SetCanSize(false);
}

void TLumDialog::ApplySkin()
{
    if (m_skins)
        m_skins->RegisterComponent(this, true);
}

void TLumDialog::showEvent(QShowEvent* event)
{
    // Centring runs on the first show only, so a dialog the user has moved keeps its place if it
    // is shown again.
    if (!m_placed)
    {
        m_placed = true;
        const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
        QRect area;
        // A hidden or minimized owner has no usable frame, so the owner's screen is used instead;
        // without an owner, the primary screen is used.
        if (owner && owner->isVisible() && !owner->isMinimized())
            area = owner->frameGeometry();
        else if (const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen())
            area = screen->availableGeometry();
        if (area.isValid())
        {
            QRect bounds = geometry();
            bounds.moveCenter(area.center());
            move(bounds.topLeft());
        }
    }
    QDialog::showEvent(event);
}

void SetupTipWindow(QWidget* tip, const QString& name)
{
    tip->setObjectName(name);
    tip->setAttribute(Qt::WA_ShowWithoutActivating);
    auto* background = new TMessageRedirector(tip);
    background->SetCommonName(QStringLiteral("TLumPanel"));
    background->SetAttached(tip);
}
