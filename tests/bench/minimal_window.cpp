// What any Qt Widgets program pays to put a window on the screen: one empty window of the tool's size.
// With --text the window holds one label of Chinese text as well: the fonts that any Chinese window
// loads (fontconfig's fallback search, the CJK font, its shaping), which the empty window never needs.
// Built a second time with KORVANTIS_BENCH_NETWORK, it also links Qt Network, as the tool's beacon does.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <cstring>

#ifdef KORVANTIS_BENCH_NETWORK
#include <QHostAddress>
#endif

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(610, 410);
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0) {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel(QStringLiteral("声明：此工具仅用于学习和研究，不得用于商业目的，否则后果自负！")));
    }
#ifdef KORVANTIS_BENCH_NETWORK
    // A use of the library, so the linker keeps it (the tool without a beacon host uses no more of it).
    const QHostAddress loopback(QHostAddress::LocalHost);
    Q_UNUSED(loopback);
#endif
    window.show();
    return QApplication::exec();
}
