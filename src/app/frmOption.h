#pragma once

#include <functional>

#include "app/OptionControls.h"
#include "ui/dialogs/LumDialog.h"

class TLumButton;
class TLumCheckBox;
class TLumComboBox;
class TLumEdit;
class TOptions;
class THotKeyEdit;

// What the settings dialog needs from the program.
struct TOptionDialogHooks
{
    TOptionSaveHooks Save;
    // The boss key is released while the dialog is open, so that it can be typed into its
    // field, and registered again from the (possibly changed) options when it closes.
    std::function<void()> UnregisterBossKey;
    std::function<void()> RegisterBossKey;
    // "立即清除", once the user has confirmed it.
    std::function<void()> DeleteStaleGames;
    // A folder chooser: the prompt and the folder to start in; empty when cancelled.
    std::function<QString(const QString& prompt, const QString& start)> ChooseFolder;
};

// The settings dialog ("设置"): edits part of the options. "确定" saves and writes the
// options file; "取消" closes without saving; any other way of closing asks whether to
// save when a control differs from the options.
class TfrmOption final : public TLumDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmOption)

public:
    TfrmOption(QWidget* owner, TSkinManager* skins, TOptions& options, TOptionDialogHooks hooks);
    ~TfrmOption() override;

    // The controls as they are now, and setting them.
    TOptionControls Controls() const;
    void SetControls(const TOptionControls& controls);
    // Saves the controls into the options and the file.
    TOptionSaveResult Save();

    // The window's close box, Escape: the question when something changed.
    void reject() override;

private:
    void Browse(TLumEdit* field);
    void AskDeleteStaleGames();

    TOptions& m_options;
    TOptionDialogHooks m_hooks;
    TLumCheckBox* m_autoStart;
    TLumCheckBox* m_closeToTray;
    TLumCheckBox* m_closeTabTip;
    TLumCheckBox* m_autoCreateLink;
    TLumCheckBox* m_disableFlashNet;
    TLumCheckBox* m_bossKey;
    THotKeyEdit* m_hotKey;
    TLumEdit* m_screenSavePath;
    TLumEdit* m_gamePath;
    TLumComboBox* m_downSpeed;
    TLumComboBox* m_upSpeed;
};
