#pragma once

#include "ui/dialogs/LumDialog.h"

// "关于本程序": the program's name, icon and version.
class TfrmAbout final : public TLumDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmAbout)

public:
    // version: the program's release ("1.2.0"); the client version 4000 is shown beside it.
    TfrmAbout(QWidget* owner, TSkinManager* skins, const QString& version);
};
