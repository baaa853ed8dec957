// Process entry of Velmora.
#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Velmora");
    std::fputs("Velmora: the switcher itself arrives with the platform and application layers.\n", stderr);
    return 0;
}
