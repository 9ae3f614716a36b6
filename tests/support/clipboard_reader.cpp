// Another X client: writes the text/plain of the clipboard (or, given "selection", of the
// primary selection) to its output, byte for byte, as any program pasting would get it.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const bool selection = argc > 1 && std::strcmp(argv[1], "selection") == 0;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(
        selection ? QClipboard::Selection : QClipboard::Clipboard);
    if (!data) return 2;
    const QByteArray text = data->data("text/plain");
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    return 0;
}
