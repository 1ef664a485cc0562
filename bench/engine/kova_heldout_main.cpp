// kova-heldout: the engine and the stock circle transform (in the engine's
// detector seam) on the held-out scenes of the second renderer, one table per
// run; --tune searches the stock transform's settings on the tuning seeds.
#include "HeldOut.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

using heldout::Condition;
using heldout::Seeds;
using heldout::Tally;

// Pools the tallies of one condition over its scenes: `engine` uses the engine's own circle
// detector, `stock` uses the stock transform, or the true circles when --true-circles is set.
struct Row
{
    Tally engine, stock;
};

// The row's cells; a total count has no viability and no live/dead calls.
std::string cells(const Tally& t, bool total)
{
    // If the formatted cells ever outgrew the buffer, snprintf would cut the text short rather
    // than write past it.
    char text[128];
    // Both branches give six cells, matching the header's six columns per detector; total mode
    // prints "-" for viability and calls. Count error is scaled by 100 into percent, while
    // viability error is already in percentage points.
    if (total)
        std::snprintf(text, sizeof text, "%+6.1f %% | - | %.3f | %.3f | %+5.2f | -", 100 * t.countError(),
                      t.precision(), t.recall(), t.diameterError());
    else
        std::snprintf(text, sizeof text, "%+6.1f %% | %+6.1f pp | %.3f | %.3f | %+5.2f | %.3f", 100 * t.countError(),
                      t.viabilityError(), t.precision(), t.recall(), t.diameterError(), t.callAccuracy());
    return text;
}

// For example, folder "out", condition 3 and scene 1 give "out/condition3_1". The scene, its truth
// and the engine's drawing then add ".png", ".csv" and "_engine.png" to that stem.
std::string stemOf(const std::string& folder, size_t index, int scene)
{
    return folder + "/condition" + std::to_string(index) + "_" + std::to_string(scene);
}

void writeScene(const std::string& stem, const brightfield::Rendered& r)
{
    cv::Mat bgr;
    // The rendered frame is in RGB order, but imwrite takes blue-green-red, so the channels are
    // swapped before writing.
    cv::cvtColor(r.rgb, bgr, cv::COLOR_RGB2BGR);
    cv::imwrite(stem + ".png", bgr);
    // If the CSV cannot be opened, the truth file is left out and the run goes on.
    if (FILE* f = std::fopen((stem + ".csv").c_str(), "w")) {
        std::fprintf(f, "x,y,diameter,minor_diameter,angle,live,pale,clump\n");
        // Writes one row per true cell, in the column order of the header just above.
        for (const brightfield::TrueCell& c : r.cells)
            std::fprintf(f, "%.2f,%.2f,%.2f,%.2f,%.1f,%d,%d,%d\n", c.x, c.y, c.diameter, c.minorDiameter, c.angle,
                         c.live, c.pale, c.clump);
        std::fclose(f);
    }
}

// What the table runs besides the engine, and protocol levels set for every condition.
struct Options
{
    Seeds seeds = Seeds::HeldOut;
    // -1 means every condition. The noise and live levels use -1 to keep each condition's own
    // protocol level, and an empty folder means nothing is written.
    int only = -1;
    QString folder;
    bool truth = false;  // the true circles in the seam instead of the stock transform
    bool total = false;  // counted in total mode: no live/dead split
    int noiseLevel = -1, liveLevel = -1;
};

// The engine on the in-focus conditions (*), against the goals.
void summary(const std::vector<std::pair<Tally, bool>>& rows)
{
    // Holds the absolute count errors, so the median and the worst are taken by size whichever way
    // the count missed.
    std::vector<double> count;
    // Lowest precision starts at 1, so the first row below it takes its place.
    double worstCount = 0, worstViability = 0, lowestPrecision = 1;
    for (const auto& [t, total] : rows) {
        count.push_back(std::abs(t.countError()));
        worstCount = std::max(worstCount, count.back());
        // Rows counted in total mode have no viability and are left out of the worst viability
        // error.
        if (!total)
            worstViability = std::max(worstViability, std::abs(t.viabilityError()));
        lowestPrecision = std::min(lowestPrecision, t.precision());
    }
    // Puts the median at index size/2. With an even number of rows this is the upper of the two
    // middle values: with 4 rows it is index 2, the third smallest. This needs at least one row,
    // which table guarantees.
    std::nth_element(count.begin(), count.begin() + count.size() / 2, count.end());
    std::printf("In focus (*), engine: median count error %.1f %% (goal 3), worst %.1f %% (goal 5), worst viability "
                "error %.1f pp (goal 3), lowest precision %.3f (goal 0.97)\n",
                100 * count[count.size() / 2], 100 * worstCount, worstViability, lowestPrecision);
}

int table(const Options& o)
{
    // Collects the engine's pooled tally of each in-focus condition that was run, with whether it
    // was a total count, for the closing summary.
    std::vector<std::pair<Tally, bool>> inFocus;  // with whether it was a total count
    // The stock detector is built once and reused for every scene. The true-circle detector
    // depends on the scene, so it is made inside the loop.
    const auto stock = heldout::stockDetector(heldout::kStockMinDist, heldout::kStockVotes);
    std::printf("%s seeds, %d scenes per condition, %s mode; stock transform: minimum distance %.0f px, "
                "accumulator threshold %.0f\n",
                o.seeds == Seeds::HeldOut ? "Held-out" : "Tuning", heldout::kScenes,
                o.total ? "total" : "viability (total where the condition says so)", heldout::kStockMinDist, heldout::kStockVotes);
    if (o.noiseLevel >= 0 || o.liveLevel >= 0)
        std::printf("Protocol levels set for all: noise reduction %d, live cell %d (-1: the condition's own)\n",
                    o.noiseLevel, o.liveLevel);
    std::printf("count and viability: reported - true; precision, recall: by position; diameter: found - true "
                "over matched cells; calls: share of matched cells called live or dead rightly\n");
    std::printf("| # | condition | cells | engine: count | viability | precision | recall | diameter px | calls "
                "| %s: count | viability | precision | recall | diameter px | calls |\n",
                o.truth ? "true circles" : "stock");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    // The index serves as the seed's condition number and as the table's # column, so --condition
    // n and the table agree.
    for (size_t i = 0; i < heldout::conditions().size(); ++i) {
        if (o.only >= 0 && static_cast<size_t>(o.only) != i)
            continue;
        // A copy, so the command-line levels and --total change only this run's condition and not
        // the shared list.
        Condition condition = heldout::conditions()[i];
        if (o.noiseLevel >= 0)
            condition.protocol.noiseLevel = o.noiseLevel;
        if (o.liveLevel >= 0)
            condition.protocol.liveLevel = o.liveLevel;
        // --total forces total mode even on conditions whose own mode is viability.
        if (o.total)
            condition.countMode = 0;
        Row row;
        for (int s = 0; s < heldout::kScenes; ++s) {
            // Both detectors count the same rendered scene, so the engine and the comparison
            // differ only in detection. Which seed set is used follows --tuning.
            const brightfield::Rendered scene = heldout::renderScene(condition, heldout::seedOf(o.seeds, i, s));
            const std::string stem = stemOf(o.folder.toStdString(), i, s);
            if (!o.folder.isEmpty())
                writeScene(stem, scene);
            evaluation::Result result;
            // The engine's own detector. Its full result is kept only so it can be drawn over the
            // scene.
            row.engine.add(heldout::count(condition, scene, VelimBio::detectCircles, &result));
            if (!o.folder.isEmpty())
                cv::imwrite(stem + "_engine.png", heldout::annotate(scene, result));
            // The comparison detector gives only its tally; its result is not drawn.
            row.stock.add(heldout::count(condition, scene, o.truth ? heldout::truthDetector(scene) : stock));
        }
        // Decided after the overrides, so a --total run prints "-" in the viability and calls
        // columns.
        const bool total = condition.countMode == 0;
        // The cells column is the number of true cells summed over the condition's scenes. It is
        // the same for both detectors.
        std::printf("| %zu | %s%s | %d | %s | %s |\n", i, condition.name, condition.inFocus ? " *" : "",
                    row.engine.truth, cells(row.engine, total).c_str(), cells(row.stock, total).c_str());
        // Flushed after each condition so rows appear as they finish, even when the output goes to
        // a pipe.
        std::fflush(stdout);
        if (condition.inFocus)
            inFocus.emplace_back(row.engine, total);
    }
    // A --condition run on an out-of-focus condition collects nothing, and summary is skipped.
    if (!inFocus.empty())
        summary(inFocus);
    return 0;
}

// F1 of the stock transform over all tuning scenes, for a grid of its two
// free settings.
int tune()
{
    // Always uses the tuning seeds and ignores every other option. It renders every condition's
    // scenes once, up front, so each grid point is scored on the same frames and rendering stays
    // outside the grid.
    const auto& all = heldout::conditions();
    std::vector<std::pair<const Condition*, brightfield::Rendered>> scenes;
    for (size_t i = 0; i < all.size(); ++i)
        for (int s = 0; s < heldout::kScenes; ++s)
            scenes.emplace_back(&all[i], heldout::renderScene(all[i], heldout::seedOf(Seeds::Tuning, i, s)));
    std::printf("| minimum distance | threshold | precision | recall | F1 |\n|---|---|---|---|---|\n");
    // Four distances times six thresholds make 24 settings, each counted over every tuning scene.
    for (double minDist : {4.0, 6.0, 8.0, 10.0})
        for (double votes : {6.0, 8.0, 10.0, 12.0, 15.0, 20.0}) {
            // One tally is pooled over all conditions and scenes, so F1 comes from pooled
            // precision and recall, not from an average over conditions.
            Tally t;
            for (const auto& [condition, scene] : scenes)
                t.add(heldout::count(*condition, scene, heldout::stockDetector(minDist, votes)));
            // F1 is the harmonic mean: precision 0.9 and recall 0.8 give 2·0.72/1.7 ≈ 0.847.
            const double f1 = 2 * t.precision() * t.recall() / (t.precision() + t.recall());
            std::printf("| %.0f | %.0f | %.3f | %.3f | %.3f |\n", minDist, votes, t.precision(), t.recall(), f1);
            std::fflush(stdout);
        }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("kova-heldout");
    QCommandLineParser parser;
    parser.setApplicationDescription("Scores the counting engine and the stock circle transform on scenes of the "
                                     "second renderer: the held-out seeds by default.");
    parser.addHelpOption();
    parser.addOption({"tuning", "Use the tuning seeds instead of the held-out ones."});
    parser.addOption({"tune", "Search the stock transform's settings on the tuning seeds."});
    parser.addOption({"condition", "Only this condition (its number in the table).", "n"});
    parser.addOption({"write", "Also write every scene (PNG), its truth (CSV) and the engine's count drawn over "
                               "it (_engine.png) into this folder.", "folder"});
    parser.addOption({"true-circles", "Compare with the engine fed the true circles instead of the stock "
                                      "transform: what the counting steps after detection allow."});
    parser.addOption({"total", "Count in total mode (no live/dead split) instead of viability mode."});
    parser.addOption({"noise", "Noise reduction level for every condition, 0 to 9.", "level"});
    parser.addOption({"live", "Live cell sensitivity level for every condition, 1 to 10.", "level"});
    parser.process(app);

    // --tune returns before any other option is read, so --condition, --write and the levels do
    // nothing alongside it.
    if (parser.isSet("tune"))
        return tune();
    Options o;
    o.seeds = parser.isSet("tuning") ? Seeds::Tuning : Seeds::HeldOut;
    o.folder = parser.value("write");
    o.truth = parser.isSet("true-circles");
    o.total = parser.isSet("total");
    // The numeric options with their inclusive ranges. The condition's upper bound follows the
    // list, so with 10 conditions it is 0 to 9.
    const struct
    {
        const char* name;
        int* value;
        int lowest, highest;
    } numbers[] = {{"condition", &o.only, 0, static_cast<int>(heldout::conditions().size()) - 1},
                   {"noise", &o.noiseLevel, 0, 9},
                   {"live", &o.liveLevel, 1, 10}};
    for (const auto& n : numbers) {
        if (!parser.isSet(n.name))
            continue;
        bool ok = false;
        *n.value = parser.value(n.name).toInt(&ok);
        // A value that is not a whole number, or is out of range, ends the run with status 2
        // before anything is rendered.
        if (!ok || *n.value < n.lowest || *n.value > n.highest) {
            std::fprintf(stderr, "kova-heldout: --%s must be %d to %d\n", n.name, n.lowest, n.highest);
            return 2;
        }
    }
    return table(o);
}
