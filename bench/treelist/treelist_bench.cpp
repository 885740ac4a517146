// treelist_bench RUNS: the tree list (ours, built-in row drawing, filled in one BeginUpdate
// batch) against a plain QTreeWidget (uniform row heights, per-pixel scrolling, filled with
// addTopLevelItems): 10 000 rows of 18 px in a 400 x 600 view with the same texts and font
// are filled and painted, then scrolled to the bottom one wheel notch (48 px) at a time,
// each step painted with repaint(). The sides alternate which goes first; each side's best
// run counts. Prints each run, the slowest steps, ours with mixed row heights, and ends
//   treelist: ours=<ms>ms reference=<ms>ms ratio=<reference / ours>
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QThread>
#include <QTreeWidget>
#include <QWheelEvent>

#include "skin/LumTreeList.h"
#include "skin/SkinValues.h"

namespace
{
// Each side fills 10 000 rows of 18 px, so the content is 180 000 px tall; in the 600 px view, the
// bottom scroll position is 179 400 px.
constexpr int kRows = 10000;
constexpr int kRowHeight = 18;
// The reference side moves its scroll bar by exactly this many pixels per step. Our side instead
// gets a 120-unit wheel event and turns it into pixels itself, so the two step counts are printed
// side by side rather than assumed equal.
constexpr int kNotch = 48;
const QSize kView(400, 600);

// TotalMs covers the fill, the first paint and every scroll step. SlowestStepMs is the longest
// single wheel-and-repaint. Steps counts the loop rounds until the bottom is reached.
struct TRun
{
    double TotalMs = 0;
    double SlowestStepMs = 0;
    int Steps = 0;
};

QString RowText(int i)
{
    // Both %1 markers take the same index, so row 7 reads "第 7 行 … Game row 7 …". The mix of Han
    // and Latin text makes both sides shape the same scripts.
    return QStringLiteral("第 %1 行 游戏名称 Game row %1 - 梦幻西游").arg(i);
}

// Shown and exposed before the clock starts: the window manager's work is no side's.
void Settle(QWidget& window)
{
    window.show();
    // Ten rounds of event processing with 10 ms sleeps give the window about 100 ms to be mapped
    // and exposed before anything is timed.
    for (int i = 0; i < 10; ++i)
    {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
}

// Row heights cycle through heights by row index: with {18, 40, 96}, rows 0, 1, 2 and 3 get 18,
// 40, 96 and 18. heights must not be empty, since the index is taken modulo its size. Only rows
// that differ from 18 get an explicit SetHeight.
TRun Ours(const std::vector<int>& heights)
{
    QWidget window;
    window.resize(kView);
    TLumTreeList list(&window);
    list.setGeometry(QRect(QPoint(0, 0), kView));
    list.SetShowButtons(false);
    list.SetShowCheck(false);
    list.SetShowLines(false);
    Settle(window);

    TRun run;
    QElapsedTimer clock;
    clock.start();
    list.BeginUpdate();
    for (int i = 0; i < kRows; ++i)
    {
        TLumTreeNode* node = list.AddNode(RowText(i));
        const int height = heights[static_cast<std::size_t>(i) % heights.size()];
        if (height != kRowHeight)
            node->SetHeight(height);
    }
    list.EndUpdate();
    // Flushes the events posted while filling, so that the timed first repaint draws the filled
    // list.
    QCoreApplication::processEvents();
    list.repaint();
    // The loop stops once the scroll position reaches this value. If the content were no taller
    // than the view, this would be zero or less, and no step would be taken.
    const int bottom = list.ContentHeight() - list.height();
    QElapsedTimer step;
    while (list.ScrollY() < bottom)
    {
        step.start();
        const QPointF at(200, 300);
        // A vertical angle delta of -120 is one wheel notch towards the user, which scrolls down.
        // It is delivered at the middle of the 400 x 600 view.
        QWheelEvent wheel(at, list.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&list, &wheel);
        // repaint() draws synchronously, so each step's time includes the painting and not only
        // the scroll.
        list.repaint();
        run.SlowestStepMs = std::max(run.SlowestStepMs, step.nsecsElapsed() / 1e6);
        ++run.Steps;
    }
    run.TotalMs = clock.nsecsElapsed() / 1e6;
    return run;
}

TRun Reference()
{
    QTreeWidget tree;
    tree.resize(kView);
    tree.setFont(SkinFont(QStringLiteral("宋体"), 9));
    tree.setColumnCount(1);
    tree.setHeaderHidden(true);
    tree.setRootIsDecorated(false);
    tree.setUniformRowHeights(true);
    tree.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree.setFrameShape(QFrame::NoFrame);
    tree.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Settle(tree);

    TRun run;
    QElapsedTimer clock;
    clock.start();
    QList<QTreeWidgetItem*> items;
    items.reserve(kRows);
    for (int i = 0; i < kRows; ++i)
    {
        auto* item = new QTreeWidgetItem(QStringList{RowText(i)});
        // The width of -1 leaves the width to the view. With uniform row heights on, the tree
        // takes the 18 px height of the first row for every row.
        item->setSizeHint(0, QSize(-1, kRowHeight));
        items.append(item);
    }
    tree.addTopLevelItems(items);
    QCoreApplication::processEvents();
    tree.viewport()->repaint();
    QScrollBar& bar = *tree.verticalScrollBar();
    QElapsedTimer step;
    // maximum() is the content height minus the viewport, 179 400 px. At 48 px a step, that is 3
    // 738 steps, and the scroll bar clamps the last setValue to the maximum.
    while (bar.value() < bar.maximum())
    {
        step.start();
        bar.setValue(bar.value() + kNotch);
        tree.viewport()->repaint();
        run.SlowestStepMs = std::max(run.SlowestStepMs, step.nsecsElapsed() / 1e6);
        ++run.Steps;
    }
    run.TotalMs = clock.nsecsElapsed() / 1e6;
    return run;
}

// values is taken by copy, so sorting leaves the caller's ratios in run order. {3, 1, 2} gives 2,
// and {1, 2, 3, 4} gives 2.5. It is only called with at least one ratio, because runs is at least
// 1.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // Fixes the application's lines per wheel notch at 3, so the wheel step does not follow the
    // desktop's setting.
    QApplication::setWheelScrollLines(3);
    // A non-numeric argument gives 0 from toInt and is raised to 1. Without an argument, 5 runs
    // are made.
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    std::vector<TRun> ours;
    std::vector<TRun> reference;
    std::vector<TRun> mixed;
    std::vector<double> ratios;
    for (int i = 0; i < runs; ++i)
    {
        // Ours first in odd runs, the reference first in even ones.
        if (i % 2 == 0)
        {
            ours.push_back(Ours({kRowHeight}));
            reference.push_back(Reference());
        }
        else
        {
            reference.push_back(Reference());
            ours.push_back(Ours({kRowHeight}));
        }
        // The mixed-height run is timed in every round, but only for our side. It feeds no ratio.
        mixed.push_back(Ours({18, 40, 96}));
        // A ratio above 1 means ours was faster: a reference of 300 ms against ours at 200 ms
        // gives 1.5.
        ratios.push_back(reference.back().TotalMs / ours.back().TotalMs);
        std::printf(
            "treelist: run %d (%s first): ours %.1f ms in %d steps (slowest %.2f ms), QTreeWidget %.1f ms in %d "
            "steps (slowest %.2f ms)\n",
            i + 1, i % 2 == 0 ? "ours" : "QTreeWidget", ours.back().TotalMs, ours.back().Steps,
            ours.back().SlowestStepMs, reference.back().TotalMs, reference.back().Steps,
            reference.back().SlowestStepMs);
        std::fflush(stdout);
    }
    // Picks the run with the smallest TotalMs and returns all of that run's fields, including its
    // step count.
    const auto best = [](const std::vector<TRun>& side)
    {
        return *std::min_element(side.begin(), side.end(),
                                 [](const TRun& a, const TRun& b) { return a.TotalMs < b.TotalMs; });
    };
    // Takes the slowest step over every run of a side, not only over its best run.
    const auto slowest = [](const std::vector<TRun>& side)
    {
        double slowestMs = 0;
        for (const TRun& run : side)
            slowestMs = std::max(slowestMs, run.SlowestStepMs);
        return slowestMs;
    };
    const TRun oursBest = best(ours);
    const TRun referenceBest = best(reference);
    const TRun mixedBest = best(mixed);
    std::printf(
        "treelist: slowest step over all runs: ours %.2f ms, QTreeWidget %.2f ms (goal for ours: at most 16 ms)\n",
        slowest(ours), slowest(reference));
    std::printf(
        "treelist: ours with mixed row heights (18, 40, 96 px): best %.1f ms in %d steps, slowest step %.2f ms\n",
        mixedBest.TotalMs, mixedBest.Steps, slowest(mixed));
    std::printf("treelist: ratio per run (QTreeWidget / ours): median %.3f, min %.3f, max %.3f\n", Median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    // The best runs of the two sides can come from different rounds, so this ratio can differ from
    // the per-run median printed above.
    std::printf("treelist: ours=%.1fms reference=%.1fms ratio=%.3f\n", oursBest.TotalMs, referenceBest.TotalMs,
                referenceBest.TotalMs / oursBest.TotalMs);
    return 0;
}
