// One full PDF report per counting mode (time and file size) and the four
// report pictures, on the count of the report tests.
#include "ReportFixture.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>

namespace {

void BM_PdfReport(benchmark::State& state)
{
    // The 0 and 1 registered below each give one run, with that counting mode passed to
    // sampleContent.
    const int mode = int(state.range(0));
    // A fresh temporary root per run. The report's resources must be installed there before any
    // report is written; otherwise the run is skipped.
    TempRoot root;
    if (!sim::installReportResources(root.root())) {
        state.SkipWithError("the report's resources were not installed");
        return;
    }
    QDir().mkpath(root.path("/KOVA/bench/report"));
    const ReportContent content = sampleContent(mode);
    PdfReport report;
    // A report error marks the run as failed instead of stopping it.
    report.setErrorNotice([&state] { state.SkipWithError("report failed"); });
    for (auto _ : state)
        benchmark::DoNotOptimize(report.write(content, "/KOVA/bench", "report"));
    // Taken after the loop, so it is the size of the file left by the last write.
    state.counters["bytes"] = double(QFileInfo(root.path("/KOVA/bench/report/report.pdf")).size());
}
BENCHMARK(BM_PdfReport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReportImages(benchmark::State& state)
{
    using namespace ReportImages;
    const ReportContent c = sampleContent(1);
    // The histograms are copied into int vectors once, outside the loop, so only the drawing is
    // timed.
    const std::vector<int> total(c.result.total_histogram.begin(), c.result.total_histogram.end());
    const std::vector<int> live(c.result.live_histogram.begin(), c.result.live_histogram.end());
    const std::vector<int> dead(c.result.dead_histogram.begin(), c.result.dead_histogram.end());
    const std::vector<int> cluster(c.result.cluster_histogram.begin(), c.result.cluster_histogram.end());
    HistogramScale scale{10, 40, 2.0f, c.concentration};
    QImage image;
    for (auto _ : state) {
        // All four pictures are drawn into the same image on each iteration.
        gen_histogram_OnlyTotal(image, total, Concentration, QColor(255, 127, 0), scale);
        gen_histogram_Other(image, live, Concentration, Qt::green, scale);
        gen_histogram_Total(image, total, live, dead, Concentration, scale);
        genClusterImage(image, cluster);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_ReportImages)->Unit(benchmark::kMillisecond);

}  // namespace
