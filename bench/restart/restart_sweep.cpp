// restart_sweep: the seeded restart sweep over a range of seeds and kinds of
// work, printing every injection as it ends, then the injections run, not
// reached and failed by kind with the failing seeds; --seed S --kind K
// replays one injection. Exit status 1 when an injection failed.
#include "RestartSweep.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <cstdio>
#include <map>

using namespace restartsweep;

namespace {

// Counts for one kind of work in the closing table. The number of failing seeds is its failed
// column.
struct Tally
{
    int run = 0;
    int notReached = 0;
    int voided = 0;
    QStringList failingSeeds;
};

void printVerdict(const Injection& injection, const Verdict& verdict, qint64 ms, bool record)
{
    // The first case that holds wins: work with no injection, an injection never reached, work
    // that keeps no result, a voided result, and otherwise a kept one.
    const char* outcome = injection.alone()                ? "work alone"
                          : !verdict.injected              ? "not reached"
                          : !keepsAResult(injection.work()) ? "no result to keep"
                          : verdict.voided                 ? "void"
                                                           : "kept";
    std::printf("%s: %s, %s, %lld ms\n", injection.describe().c_str(),
                verdict.failures.isEmpty() ? "ok" : "FAILED", outcome, static_cast<long long>(ms));
    for (const QString& failure : verdict.failures)
        std::printf("  %s\n", qPrintable(failure));
    // A failure also prints the whole record, or only the ordering lines, one per indented line.
    if (!verdict.failures.isEmpty())
        std::printf("  %s:\n    %s\n", record ? "record" : "what happened",
                    qPrintable((record ? verdict.record : verdict.ordering()).join(QStringLiteral("\n    "))));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    // Defaults to offscreen so the sweep runs without a display, keeping any platform already set.
    // This has to happen before QApplication, which picks the platform when it is built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Silences debug output of the kova and nm* categories, so stdout holds the verdicts.
    QLoggingCategory::setFilterRules(QStringLiteral("kova.debug=false\nnm*.debug=false"));
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Microcontroller restarts at seeded points of the stage's work."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("from"), QStringLiteral("The first seed."), QStringLiteral("seed"),
                      QStringLiteral("1")});
    parser.addOption({QStringLiteral("seeds"), QStringLiteral("How many seeds from the first."),
                      QStringLiteral("count"), QStringLiteral("20")});
    parser.addOption({QStringLiteral("seed"), QStringLiteral("One seed only (with --kind: one injection)."),
                      QStringLiteral("seed")});
    parser.addOption({QStringLiteral("kind"),
                      QStringLiteral("A kind of work (repeatable; default all): Count, AutofocusedCount, "
                                     "FindCellsEarly, FindCellsLate, FocusButtons, FocusCalibration, "
                                     "RestartHandling, CalibrationPageCentring, CountScreenCentring, "
                                     "PowerQuestionCancelled, PowerQuestionConfirmed, FreshStartPageCentring, Autofocus, "
                                     "IlluminationCalibration, AgingCount, FaultyMoveAnswer."),
                      QStringLiteral("name")});
    parser.addOption({QStringLiteral("list"), QStringLiteral("Only print the injections, run nothing.")});
    parser.addOption({QStringLiteral("clean"),
                      QStringLiteral("No restarts nor faulty answers: each seed's work alone, which every rule "
                                     "must pass.")});
    parser.addOption({QStringLiteral("record"),
                      QStringLiteral("Print a failing injection's whole record, not only the lines that show "
                                     "the order of events.")});
    parser.process(app);

    std::vector<Kind> kinds;
    // Each --kind is checked first, and an unknown name exits with 2 before anything runs. Giving
    // no --kind means every kind.
    for (const QString& name : parser.values(QStringLiteral("kind"))) {
        Kind kind;
        if (!kindFromName(name, kind)) {
            std::fprintf(stderr, "restart_sweep: no kind \"%s\"\n", qPrintable(name));
            return 2;
        }
        kinds.push_back(kind);
    }
    if (kinds.empty())
        kinds = allKinds();
    bool fromOk = false;
    bool seedsOk = false;
    std::uint64_t first = parser.value(QStringLiteral("from")).toULongLong(&fromOk);
    std::uint64_t count = parser.value(QStringLiteral("seeds")).toULongLong(&seedsOk);
    // --seed replaces --from and sets the count to 1; --seeds must still parse.
    if (parser.isSet(QStringLiteral("seed"))) {
        first = parser.value(QStringLiteral("seed")).toULongLong(&fromOk);
        count = 1;
    }
    // A seed or count that does not parse exits with 2, the same as an unknown kind.
    if (!fromOk || !seedsOk) {
        std::fprintf(stderr, "restart_sweep: seeds are whole numbers from 0\n");
        return 2;
    }

    // Only prints the injections; no Sweep is built. --clean does not change this listing.
    if (parser.isSet(QStringLiteral("list"))) {
        for (std::uint64_t seed = first; seed < first + count; ++seed)
            for (Kind kind : kinds)
                std::printf("%s\n", injectionFor(kind, seed).describe().c_str());
        return 0;
    }
    // Built once and reused for every injection. If it could not be set up, the run ends with 1.
    Sweep sweep;
    if (!sweep.error().isEmpty()) {
        std::fprintf(stderr, "restart_sweep: %s\n", qPrintable(sweep.error()));
        return 1;
    }
    std::map<Kind, Tally> tallies;
    QElapsedTimer total;
    total.start();
    // Seeds form the outer loop, so every chosen kind runs for one seed before the next seed
    // starts.
    for (std::uint64_t seed = first; seed < first + count; ++seed) {
        for (Kind kind : kinds) {
            Injection injection = injectionFor(kind, seed);
            // --clean zeroes the restarts and the faulty answer, so each seed's work runs without
            // them.
            if (parser.isSet(QStringLiteral("clean"))) {
                injection.restarts = 0;
                injection.answer = 0;
            }
            QElapsedTimer clock;
            clock.start();
            const Verdict verdict = sweep.run(injection);
            printVerdict(injection, verdict, clock.elapsed(), parser.isSet(QStringLiteral("record")));
            // operator[] creates a kind's tally on its first run.
            Tally& tally = tallies[kind];
            ++tally.run;
            // Not reached counts only injections meant to restart something that never injected.
            // Void counts only injected ones whose result was voided.
            tally.notReached += !injection.alone() && !verdict.injected ? 1 : 0;
            tally.voided += verdict.injected && verdict.voided ? 1 : 0;
            if (!verdict.failures.isEmpty())
                tally.failingSeeds << QString::number(seed);
        }
    }

    std::printf("\n%-24s %5s %12s %6s %7s  %s\n", "kind", "run", "not reached", "void", "failed", "failing seeds");
    int failed = 0;
    int run = 0;
    // The table follows the order of the kinds as given, not the map's order.
    for (Kind kind : kinds) {
        const Tally& t = tallies[kind];
        std::printf("%-24s %5d %12d %6d %7d  %s\n", kindName(kind), t.run, t.notReached, t.voided,
                    int(t.failingSeeds.size()), qPrintable(t.failingSeeds.join(QStringLiteral(", "))));
        failed += t.failingSeeds.size();
        run += t.run;
    }
    std::printf("%-24s %5d %12s %6s %7d  (%lld s)\n", "all", run, "", "", failed,
                static_cast<long long>(total.elapsed() / 1000));
    // Exit status 1 if any injection failed, --clean runs included; 0 otherwise.
    return failed == 0 ? 0 : 1;
}
