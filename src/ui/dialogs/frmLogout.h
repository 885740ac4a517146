#pragma once

#include <QString>

#include "ui/dialogs/LumDialog.h"

// What the portal login label and menu show for a login state.
struct TLoginDisplay
{
    QString Caption;      // "[name]", "[name](临时)" or "[登陆/注册]"
    bool ActivateVisible; // the link "免费激活": temporary accounts only
    QString MenuCaption;  // "更换用户" while logged in, else "登陆/注册"
    bool ReminderRuns;    // the temporary-account reminder runs
};
TLoginDisplay LoginDisplayFor(bool loggedIn, const QString& name, bool isTemp);

// The user's answer to a log-out question.
enum class TLogoutChoice
{
    Cancel,
    Logout,
    Activate, // a temporary account chose "免费激活" instead
};

// "临时账号退出提示：": leaving a temporary account loses its game records unless it is
// activated first.
class TfrmTempLogout final : public TLumDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmTempLogout)

public:
    TfrmTempLogout(QWidget* owner, TSkinManager* skins);
    TLogoutChoice Choice() const { return m_choice; }

private:
    TLogoutChoice m_choice = TLogoutChoice::Cancel;
};

// Asks before a log-out: the temporary-account dialog, or for a normal account the question
// "是否退出当前登录的账号？ " (OK/Cancel).
TLogoutChoice AskLogout(QWidget* owner, TSkinManager* skins, bool isTemp);
