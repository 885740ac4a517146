/*
 * Deletes stale game folders on a worker thread while a modal progress dialog runs on the calling
 * thread. The worker never touches the widget or the id list itself: every update is queued to the
 * dialog, and its last post closes it. After the dialog is gone, the calling thread clears each
 * deleted game's path in the catalogue.
 */
#include "app/StaleGameCleaner.h"

#include <QPointer>

#include <thread>
#include <vector>

#include "app/StaleGames.h"
#include "common/QbLog.h"
#include "data/GameManager.h"
#include "ui/dialogs/frmProgress.h"

int DeleteStaleGames(QWidget* owner, TSkinManager* skins, TGameManager& games, const std::filesystem::path& gameRoot,
                     int days)
{
    const std::vector<TStaleGame> stale = CollectStaleGames(games, days, gameRoot);
    // No dialog is shown when nothing is stale.
    if (stale.empty())
        return 0;
    std::vector<std::int64_t> deleted; // filled on this thread, from the worker's posts
    {
        TfrmProgress progress(owner, skins, QStringLiteral("清除历史进度"));
        // The maximum counts every collected game, including those with an empty folder, because
        // progress is reported for each index.
        progress.SetProgress(0, int(stale.size()));
        // The worker posts everything to the dialog, which outlives it (the thread is joined
        // when the block ends, before the dialog goes); its last post ends the dialog's loop
        // after the earlier ones have run.
        const QPointer<TfrmProgress> dialog(&progress);
        const auto post = [dialog](auto&& work)
        { QMetaObject::invokeMethod(dialog.data(), std::forward<decltype(work)>(work), Qt::QueuedConnection); };
        // Declared after the dialog, the jthread is destroyed first: its destructor requests a
        // stop and joins before the dialog is freed.
        std::jthread worker(
            [&stale, &gameRoot, &deleted, dialog, post](std::stop_token stop)
            {
                try
                {
                    DeleteStaleGameFolders(
                        stale, gameRoot, stop,
                        [&stale, dialog, post](std::size_t index)
                        {
                            const QString text =
                                QStringLiteral("正在清除：") + QString::fromStdString(stale[index].Name);
                            post(
                                [dialog, text, index, total = int(stale.size())]
                                {
                                    dialog->SetText(text);
                                    dialog->SetProgress(int(index), total);
                                });
                        },
                        [&deleted, post](std::int64_t id) { post([&deleted, id] { deleted.push_back(id); }); });
                }
                catch (const std::exception& error)
                {
                    QbLogFmt("DeleteStaleGames: %s", error.what());
                }
                // Posted after all earlier posts, and also after an exception, so exec always
                // returns, and by then deleted holds every reported id.
                post([dialog] { dialog->done(QDialog::Accepted); });
            });
        // Cancel only requests a stop: the folder being deleted is finished, and the loop ends
        // before the next game.
        QObject::connect(&progress, &TfrmProgress::OnCancel, &progress, [&worker] { worker.request_stop(); });
        progress.exec();
    }
    for (const std::int64_t id : deleted)
        games.UpdateGame(id, [](TGameItem& item) { item.GamePath.clear(); });
    return int(deleted.size());
}
