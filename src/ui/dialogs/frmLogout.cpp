/*
 * Maps a login state to label and menu captions, and asks before a log-out. A normal account gets
 * the generic OK/Cancel message. A temporary account gets TfrmTempLogout, whose activate link and
 * OK button each set m_choice before accepting.
 */
#include "ui/dialogs/frmLogout.h"

#include "skin/LumButton.h"
#include "skin/LumLabel.h"
#include "ui/dialogs/frmMessage.h"

TLoginDisplay LoginDisplayFor(bool loggedIn, const QString& name, bool isTemp)
{
    // Logged out: the login captions, with no activate link and no reminder.
    if (!loggedIn)
        return {QStringLiteral("[登陆/注册]"), false, QStringLiteral("登陆/注册"), false};
    QString caption = QLatin1Char('[') + name + QLatin1Char(']');
    // For example, name "abc" on a temporary account gives "[abc](临时)", with the activate link and
    // the reminder turned on.
    if (isTemp)
        caption += QStringLiteral("(临时)");
    return {caption, isTemp, QStringLiteral("更换用户"), isTemp};
}

TfrmTempLogout::TfrmTempLogout(QWidget* owner, TSkinManager* skins)
    : TLumDialog(owner, skins, QStringLiteral("frmTempLogout"), QStringLiteral("临时账号退出提示："), {340, 134})
{
    auto* text = Make<TLumLabel>(this, "lblText", QRect(24, 12, 292, 20));
    text->SetCaption(QStringLiteral("您正在使用临时账号，退出后将无法找回"));
    auto* more = Make<TLumLabel>(this, "lblTextMore", QRect(24, 34, 292, 20));
    more->SetCaption(QStringLiteral("当前的游戏记录。免费激活即可保存它们。"));
    auto* activate = Make<TLumLabel>(this, "lblActivate", QRect(24, 64, 120, 20));
    activate->SetStyleName(QStringLiteral("Link"));
    activate->SetLink(true);
    activate->SetCaption(QStringLiteral("免费激活"));
    auto* ok = Make<TLumButton>(this, "btnOk", QRect(136, 96, 88, 28));
    ok->SetStyleName(QStringLiteral("Primary"));
    ok->SetCaption(QStringLiteral("确 定"));
    auto* cancel = Make<TLumButton>(this, "btnCancel", QRect(232, 96, 88, 28));
    cancel->SetCaption(QStringLiteral("取消"));
    // Both accepting paths set the choice before accept(), so Choice() read after exec sees it.
    // Cancel and the close box leave the default Cancel.
    connect(activate, &TLumLabel::OnClick, this,
            [this]
            {
                m_choice = TLogoutChoice::Activate;
                accept();
            });
    connect(ok, &TLumButton::OnClick, this,
            [this]
            {
                m_choice = TLogoutChoice::Logout;
                accept();
            });
    connect(cancel, &TLumButton::OnClick, this, &QDialog::reject);
    ApplySkin();
}

TLogoutChoice AskLogout(QWidget* owner, TSkinManager* skins, bool isTemp)
{
    if (!isTemp)
        return TfrmMessage::Ask(owner, skins, QStringLiteral("提示"), QStringLiteral("是否退出当前登录的账号？ "),
                                TfrmMessage::TButtons::OkCancel)
                   ? TLogoutChoice::Logout
                   : TLogoutChoice::Cancel;
    TfrmTempLogout question(owner, skins);
    // The exec result is not needed here, because m_choice already records how the dialog ended.
    question.exec();
    return question.Choice();
}
