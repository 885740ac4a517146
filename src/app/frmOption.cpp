/*
 * Builds a fixed-size skinned options dialog and moves values between its widgets and a TOptions
 * object through TOptionControls: FromOptions fills the widgets at construction, Controls reads
 * them back, and Save hands that snapshot to SaveOptionControls with the Save hook, logging each
 * part that failed. The boss key hook is unregistered when the dialog is built and registered
 * again in the destructor. OK saves before closing. Cancel closes without asking. The reject path
 * asks to save only when the widgets differ from the stored options.
 */
#include "app/frmOption.h"

#include <QFileDialog>

#include "app/HotKeyEdit.h"
#include "app/Options.h"
#include "common/QbLog.h"
#include "skin/LumButton.h"
#include "skin/LumCheckBox.h"
#include "skin/LumLabel.h"
#include "ui/dialogs/LumComboBox.h"
#include "ui/dialogs/frmMessage.h"

namespace
{
// Shared by both folder fields, whether the ChooseFolder hook or the QFileDialog fallback shows
// the chooser.
const QString kFolderPrompt = QStringLiteral("请选择保存路径：");
}

TfrmOption::TfrmOption(QWidget* owner, TSkinManager* skins, TOptions& options, TOptionDialogHooks hooks)
    : TLumDialog(owner, skins, QStringLiteral("frmOption"), QStringLiteral("设置"), {420, 368}),
      m_options(options),
      m_hooks(std::move(hooks))
{
    // Each helper creates a named skinned widget, sets its caption and returns it, so the caller
    // can keep it as a member or connect to it.
    const auto check = [this](const char* name, const QRect& bounds, const QString& caption)
    {
        auto* box = Make<TLumCheckBox>(this, name, bounds);
        box->SetCaption(caption);
        return box;
    };
    const auto label = [this](const char* name, const QRect& bounds, const QString& caption)
    {
        auto* text = Make<TLumLabel>(this, name, bounds);
        text->SetCaption(caption);
        return text;
    };
    const auto button = [this](const char* name, const QRect& bounds, const QString& caption)
    {
        auto* push = Make<TLumButton>(this, name, bounds);
        push->SetCaption(caption);
        return push;
    };

    m_autoStart = check("chkAutoStart", {24, 12, 180, 20}, QStringLiteral("开机自动启动"));
    m_closeToTray = check("chkCloseToTray", {214, 12, 190, 20}, QStringLiteral("关闭时最小化到托盘"));
    m_closeTabTip = check("chkCloseTabTip", {214, 38, 190, 20}, QStringLiteral("关闭多标签时确认"));
    // Hidden, yet still read by Controls and written by SetControls, so its stored value passes
    // through a save unchanged.
    m_closeTabTip->hide();
    m_autoCreateLink = check("chkAutoCreateLink", {24, 38, 180, 20}, QStringLiteral("自动生成桌面图标"));
    // Shares the rectangle at 24,38 with m_disableFlashNet; hiding and disabling it leaves only
    // the Flash box visible there, while its value still round-trips.
    m_autoCreateLink->hide();
    m_autoCreateLink->setEnabled(false);
    m_disableFlashNet = check("chkDisableFlashNet", {24, 38, 180, 20}, QStringLiteral("屏蔽Flash游戏广告"));
    m_bossKey = check("chkBossKey", {24, 68, 110, 20}, QStringLiteral("启用老板键"));
    m_hotKey = Make<THotKeyEdit>(this, "edtHotKey", {140, 64, 160, 28});

    label("lblScreenSavePath", {24, 104, 200, 20}, QStringLiteral("图片保存位置"));
    m_screenSavePath = Make<TLumEdit>(this, "edtScreenSavePath", {24, 126, 290, 28});
    // Read-only, so a path can change only through Browse.
    m_screenSavePath->Editor().setReadOnly(true);
    auto* browseScreen = button("btnBrowseScreenSavePath", {322, 126, 74, 28}, QStringLiteral("浏览"));
    label("lblGamePath", {24, 164, 200, 20}, QStringLiteral("游戏保存位置"));
    m_gamePath = Make<TLumEdit>(this, "edtGamePath", {24, 186, 290, 28});
    m_gamePath->Editor().setReadOnly(true);
    auto* browseGame = button("btnBrowseGamePath", {322, 186, 74, 28}, QStringLiteral("浏览"));

    label("lblDownSpeed", {24, 230, 100, 20}, QStringLiteral("全局下载速度"));
    m_downSpeed = Make<TLumComboBox>(this, "cbDownSpeed", {130, 226, 100, 28});
    // The saved option is the item index, not the text: index 2 means 50 and index 6 means
    // unlimited, so reordering or inserting items changes what stored indexes mean.
    m_downSpeed->SetItems({QStringLiteral("15"), QStringLiteral("30"), QStringLiteral("50"), QStringLiteral("100"),
                           QStringLiteral("150"), QStringLiteral("200"), QStringLiteral("不限制")});
    label("lblDownUnit", {238, 230, 60, 20}, QStringLiteral("KB/秒"));
    label("lblUpSpeed", {24, 266, 100, 20}, QStringLiteral("P2P共享"));
    m_upSpeed = Make<TLumComboBox>(this, "cbUpSpeed", {130, 262, 100, 28});
    // This list has only four entries, so here index 3, not 6, is the unlimited entry.
    m_upSpeed->SetItems({QStringLiteral("15"), QStringLiteral("30"), QStringLiteral("50"), QStringLiteral("不限制")});
    label("lblUpUnit", {238, 266, 60, 20}, QStringLiteral("KB/秒"));

    label("lblClean", {24, 302, 130, 20}, QStringLiteral("清理以前游戏数据"));
    auto* clean = button("btnClean", {160, 298, 88, 28}, QStringLiteral("立即清除"));

    auto* ok = button("btnOk", {216, 332, 88, 28}, QStringLiteral("确定"));
    ok->SetStyleName(QStringLiteral("Primary"));
    auto* cancel = button("btnCancel", {312, 332, 88, 28}, QStringLiteral("取消"));

    connect(browseScreen, &TLumButton::OnClick, this, [this] { Browse(m_screenSavePath); });
    connect(browseGame, &TLumButton::OnClick, this, [this] { Browse(m_gamePath); });
    connect(clean, &TLumButton::OnClick, this, &TfrmOption::AskDeleteStaleGames);
    connect(ok, &TLumButton::OnClick, this,
            [this]
            {
                // Save's result is not checked, so the dialog closes even when writing failed; the
                // failure is only logged.
                Save();
                accept();
            });
    // Calls done directly rather than reject, so Cancel discards changes without the
    // unsaved-changes prompt that reject shows.
    connect(cancel, &TLumButton::OnClick, this, [this] { done(QDialog::Rejected); });

    SetControls(TOptionControls::FromOptions(m_options));
    // Every hook is optional and is checked for emptiness before it is called.
    if (m_hooks.UnregisterBossKey)
        m_hooks.UnregisterBossKey();
    ApplySkin();
}

// Pairs with the unregister call in the constructor, so the boss key is registered again however
// the dialog closes.
TfrmOption::~TfrmOption()
{
    if (m_hooks.RegisterBossKey)
        m_hooks.RegisterBossKey();
}

// Takes a snapshot of the current widget state; the combo boxes contribute indexes and the paths
// are converted to std::string.
TOptionControls TfrmOption::Controls() const
{
    TOptionControls controls;
    controls.AutoStart = m_autoStart->Checked();
    controls.CloseToTray = m_closeToTray->Checked();
    controls.CloseTabTip = m_closeTabTip->Checked();
    controls.AutoCreateLink = m_autoCreateLink->Checked();
    controls.DisableFlashNet = m_disableFlashNet->Checked();
    controls.BossKeyEnabled = m_bossKey->Checked();
    controls.BossKeyShortCut = m_hotKey->ShortCut();
    controls.ScreenSavePath = m_screenSavePath->Text().toStdString();
    controls.GamePath = m_gamePath->Text().toStdString();
    controls.DownItem = m_downSpeed->ItemIndex();
    controls.UpItem = m_upSpeed->ItemIndex();
    return controls;
}

void TfrmOption::SetControls(const TOptionControls& controls)
{
    m_autoStart->SetChecked(controls.AutoStart);
    m_closeToTray->SetChecked(controls.CloseToTray);
    m_closeTabTip->SetChecked(controls.CloseTabTip);
    m_autoCreateLink->SetChecked(controls.AutoCreateLink);
    m_disableFlashNet->SetChecked(controls.DisableFlashNet);
    m_bossKey->SetChecked(controls.BossKeyEnabled);
    m_hotKey->SetShortCut(controls.BossKeyShortCut);
    m_screenSavePath->SetText(QString::fromStdString(controls.ScreenSavePath));
    m_gamePath->SetText(QString::fromStdString(controls.GamePath));
    m_downSpeed->SetItemIndex(controls.DownItem);
    m_upSpeed->SetItemIndex(controls.UpItem);
}

TOptionSaveResult TfrmOption::Save()
{
    // Each flag in the result covers one part, so a folder can fail while the file is still
    // written; every failed part gets its own log line.
    TOptionSaveResult result = SaveOptionControls(Controls(), m_options, m_hooks.Save);
    if (!result.ScreenSavePathSet || !result.GamePathSet)
        QbLogFmt("TfrmOption: a chosen folder could not be created; the old one stays");
    if (!result.AutoStartSet)
        QbLogFmt("TfrmOption: the autostart entry could not be changed");
    if (!result.Written)
        QbLogFmt("TfrmOption: the options file was not written: %s", result.Error.c_str());
    return result;
}

void TfrmOption::reject()
{
    // Controls are compared first, so an unchanged dialog closes without any prompt; Yes saves and
    // No discards, and both paths still close the dialog.
    if (Controls().DiffersFrom(m_options) &&
        TfrmMessage::Ask(this, Skins(), QStringLiteral("提示"), QStringLiteral("您更改了选项设置，是否保存？"),
                         TfrmMessage::TButtons::YesNo))
        Save();
    TLumDialog::reject();
}

void TfrmOption::Browse(TLumEdit* field)
{
    // The chooser opens at the field's current path.
    const QString start = field->Text();
    const QString folder = m_hooks.ChooseFolder ? m_hooks.ChooseFolder(kFolderPrompt, start)
                                                : QFileDialog::getExistingDirectory(this, kFolderPrompt, start);
    // An empty result, such as a cancelled chooser, leaves the field as it was; otherwise the
    // chosen folder is stored without a trailing slash.
    if (!folder.isEmpty())
        field->SetText(QString::fromStdString(FolderWithoutTrailingSlash(folder.toStdString())));
}

void TfrmOption::AskDeleteStaleGames()
{
    // The hook is checked only after the user confirms, so without a DeleteStaleGames hook
    // confirming does nothing.
    if (TfrmMessage::Ask(this, Skins(), QStringLiteral("确认"), QStringLiteral("是否清除已经下载的游戏？"),
                         TfrmMessage::TButtons::OkCancel) &&
        m_hooks.DeleteStaleGames)
        m_hooks.DeleteStaleGames();
}
