#pragma once

#include <optional>

#include "ui/dialogs/CloseDecision.h"
#include "ui/dialogs/LumDialog.h"

class TLumCheckBox;

// "关闭确认": asks whether closing the main window hides it to the tray or ends the program,
// and whether to remember that. The tray is chosen at first.
class TfrmCloseConfirm final : public TLumDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmCloseConfirm)

public:
    TfrmCloseConfirm(QWidget* owner, TSkinManager* skins);

    // The choice as the controls show it now.
    TCloseAnswer Answer() const;
    // Runs the question modally; none when it is cancelled ("取消" or the close box).
    static std::optional<TCloseAnswer> Ask(QWidget* owner, TSkinManager* skins);

private:
    TLumCheckBox* m_tray;
    TLumCheckBox* m_exit;
    TLumCheckBox* m_remember;
};
