// Start to first window: the toolbox beside the smallest Qt window program, started in turn
// the same number of times in one run. Each program is started with QUILLO_STARTUP_PROBE set,
// prints "shown" after its window's first paint and leaves; the time is from the start
// request to that line.
//   bench_startup <toolbox program> <minimal window program> [runs]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Milliseconds to the "shown" line, or -1.
double startOnce(const QString &program)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUILLO_STARTUP_PROBE"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, {});
    double ms = -1;
    while (p.waitForReadyRead(10000)) {
        if (p.readAllStandardOutput().contains("shown")) {
            ms = t.nsecsElapsed() / 1e6;
            break;
        }
    }
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
    return ms;
}

struct Figures {
    double median, min, max;
};

Figures figures(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: bench_startup <toolbox program> <minimal window program> [runs]\n");
        return 2;
    }
    const QString ours = args.at(1), minimal = args.at(2);
    const int runs = args.size() > 3 ? args.at(3).toInt() : 20;
    // One start of each first, not counted: the page cache then holds both programs.
    startOnce(ours);
    startOnce(minimal);
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        const double x = startOnce(ours), y = startOnce(minimal);
        if (x < 0 || y < 0) {
            std::fprintf(stderr, "run %d: a program did not show its window\n", i + 1);
            return 1;
        }
        a.push_back(x);
        b.push_back(y);
        std::fprintf(stderr, "\rrun %d of %d", i + 1, runs);
    }
    std::fprintf(stderr, "\n");
    const Figures fa = figures(a), fb = figures(b);
    const double ratio = fa.median / fb.median;
    std::printf("%-16s median %7.1f ms  min %7.1f  max %7.1f  (%d starts)\n", "toolbox", fa.median, fa.min, fa.max, runs);
    std::printf("%-16s median %7.1f ms  min %7.1f  max %7.1f  (%d starts)\n", "minimal window", fb.median, fb.min, fb.max, runs);
    const bool ok = ratio <= 1.3 && fa.max <= 500;
    std::printf("ratio of medians %.2f (target at most 1.30); slowest start %.1f ms (target at most 500): %s\n",
                ratio, fa.max, ok ? "met" : "NOT met");
    return ok ? 0 : 1;
}
