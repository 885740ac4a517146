/*
 * Lays out the about dialog's fixed controls: the logo, the bold program name, the version line, a
 * secondary description and an OK button that accepts. ApplySkin runs last so that the skin finds
 * every control by name.
 */
#include "ui/dialogs/frmAbout.h"

#include <QApplication>
#include <QFontInfo>
#include <QIcon>

#include "common/ClientVersion.h"
#include "skin/LumButton.h"
#include "skin/LumImage.h"
#include "skin/LumLabel.h"
#include "skin/SkinManager.h"

TfrmAbout::TfrmAbout(QWidget* owner, TSkinManager* skins, const QString& version)
    : TLumDialog(owner, skins, QStringLiteral("frmAbout"), QStringLiteral("关于"), {340, 160})
{
    auto* icon = Make<TLumImage>(this, "imgLogo", QRect(24, 16, 48, 48));
    // The application's window icon is taken at 48x48 to fill the 48-pixel image box; a null image
    // means no icon was set.
    QImage logo = QApplication::windowIcon().pixmap(48, 48).toImage();
    if (logo.isNull() && skins) // no program icon set: the skin's own
        logo = skins->GetCommonItem(QStringLiteral("Form")).Picture("Icon");
    icon->SetPicture(logo);
    auto* name = Make<TLumLabel>(this, "lblName", QRect(88, 16, 230, 22));
    name->SetCaption(QStringLiteral("Zenla游戏盒"));
    QFont bold = name->font();
    bold.setBold(true);
    // Three pixels larger than the label's font. QFontInfo gives the real pixel size, even when
    // the font was set in points.
    bold.setPixelSize(QFontInfo(bold).pixelSize() + 3);
    name->setFont(bold);
    auto* release = Make<TLumLabel>(this, "lblVersion", QRect(88, 42, 230, 20));
    // The first arg fills %1 with the given release, and the second fills %2 with the client
    // version constant.
    release->SetCaption(QStringLiteral("版本 %1（客户端 %2）").arg(version).arg(kClientVersion));
    auto* line = Make<TLumLabel>(this, "lblAbout", QRect(88, 66, 230, 20));
    line->SetStyleName(QStringLiteral("Secondary"));
    line->SetCaption(QStringLiteral("网页、Flash和客户端游戏，一盒即玩。"));
    auto* ok = Make<TLumButton>(this, "btnOk", QRect(228, 124, 88, 28));
    ok->SetStyleName(QStringLiteral("Primary"));
    ok->SetCaption(QStringLiteral("确 定"));
    connect(ok, &TLumButton::OnClick, this, &QDialog::accept);
    ApplySkin();
}
