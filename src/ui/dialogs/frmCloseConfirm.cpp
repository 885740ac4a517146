/*
 * Builds the close question: two radio-style boxes for tray or exit, a remember box, and OK and
 * Cancel. Ask runs it modally and reads Answer only after an accept, so any cancel yields no
 * answer.
 */
#include "ui/dialogs/frmCloseConfirm.h"

#include "skin/LumButton.h"
#include "skin/LumCheckBox.h"
#include "skin/LumLabel.h"

TfrmCloseConfirm::TfrmCloseConfirm(QWidget* owner, TSkinManager* skins)
    : TLumDialog(owner, skins, QStringLiteral("frmCloseConfirm"), QStringLiteral("关闭确认"), {300, 160})
{
    auto* prompt = Make<TLumLabel>(this, "lblPrompt", QRect(24, 12, 252, 20));
    prompt->SetCaption(QStringLiteral("请选择要进行的操作"));
    m_tray = Make<TLumCheckBox>(this, "rbTray", QRect(40, 40, 236, 20));
    m_tray->SetRadio(true);
    m_tray->SetCaption(QStringLiteral(" 最小化到系统托盘"));
    m_tray->SetChecked(true);
    m_exit = Make<TLumCheckBox>(this, "rbExit", QRect(40, 66, 236, 20));
    m_exit->SetRadio(true);
    m_exit->SetCaption(QStringLiteral(" 退出程序"));
    m_remember = Make<TLumCheckBox>(this, "chkRemember", QRect(24, 96, 200, 20));
    m_remember->SetCaption(QStringLiteral(" 记住我的选择"));
    auto* ok = Make<TLumButton>(this, "btnOk", QRect(96, 124, 88, 28));
    ok->SetStyleName(QStringLiteral("Primary"));
    ok->SetCaption(QStringLiteral("确 定"));
    auto* cancel = Make<TLumButton>(this, "btnCancel", QRect(192, 124, 88, 28));
    cancel->SetCaption(QStringLiteral("取消"));
    connect(ok, &TLumButton::OnClick, this, &QDialog::accept);
    connect(cancel, &TLumButton::OnClick, this, &QDialog::reject);
    ApplySkin();
}

TCloseAnswer TfrmCloseConfirm::Answer() const
{
    // The tray wins unless exit alone is checked. With both radios unchecked the answer is still
    // the tray, which matches the preset choice.
    return {m_tray->Checked() || !m_exit->Checked(), m_remember->Checked()};
}

std::optional<TCloseAnswer> TfrmCloseConfirm::Ask(QWidget* owner, TSkinManager* skins)
{
    TfrmCloseConfirm question(owner, skins);
    // exec returns Rejected both for Cancel and for the close box, and both become nullopt.
    if (question.exec() != QDialog::Accepted)
        return std::nullopt;
    return question.Answer();
}
