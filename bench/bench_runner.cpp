// What a helper's confinement costs per start: ffprobe started through the runner again and
// again, in its own world (namespaces and Landlock), with Landlock and a network namespace
// made in the child alone, and as a plain process with nothing around it, rounds taking turns.
//
//   bench_runner [STARTS] [ROUNDS]      (100 starts, 5 rounds)

#include "modules/core/paths.h"
#include "modules/helpers/runner.h"
#include "modules/helpers/world.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <vector>

namespace {

double startsTook(int starts, const std::function<bool()> &start)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < starts; ++i)
        if (!start()) {
            std::fprintf(stderr, "a start failed\n");
            std::exit(1);
        }
    return t.nsecsElapsed() / 1e6 / starts;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int starts = argc > 1 ? std::atoi(argv[1]) : 100;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    // The bundled programs and the launcher lie beside the program, not the benchmarks.
    setProgramDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"));
    const QString probe = FFPROBE();
    const QStringList args = {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-version")};
    RunOptions quiet;
    quiet.logCommand = false;
    auto viaRunner = [&] { return runProgram(probe, args, quiet).ok(); };
    auto plain = [&] {
        QProcess p;
        p.start(probe, args);
        return p.waitForFinished(-1) && p.exitCode() == 0;
    };
    std::vector<double> world, fallback, bare;
    for (int r = 0; r < rounds; ++r) {
        setNamespacesForTests(true);
        world.push_back(startsTook(starts, viaRunner));
        // Without a world: Landlock and a network namespace, set up in the child itself.
        setWorldsForTests(false);
        fallback.push_back(startsTook(starts, viaRunner));
        setWorldsForTests(true);
        bare.push_back(startsTook(starts, plain));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("ffprobe -version, %d starts x %d rounds, median ms per start:\n", starts, rounds);
    std::printf("  own world + Landlock   %7.2f\n", median(world));
    std::printf("  Landlock + network ns  %7.2f\n", median(fallback));
    std::printf("  plain process          %7.2f\n", median(bare));
    std::printf("  world / without        %7.2fx\n", median(world) / median(fallback));
    return 0;
}
