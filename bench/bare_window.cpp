// The reference of the application's start: a bare Qt window of the main window's size that,
// once shown and its event loop running, answers each connection on a UNIX socket with one line.
// Usage: bench_bare_window SOCKET-PATH

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string path = argv[1];
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.resize(1180, 720);
    window.show();
    int listener = -1;
    QSocketNotifier* notifier = nullptr;
    QTimer::singleShot(0, [&] {
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        ::unlink(path.c_str());
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 8) != 0)
            QCoreApplication::exit(1);
        notifier = new QSocketNotifier(listener, QSocketNotifier::Read, &window);
        QObject::connect(notifier, &QSocketNotifier::activated, [&] {
            const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) return;
            char buffer[256];
            [[maybe_unused]] const ssize_t received = ::recv(peer, buffer, sizeof buffer, 0);
            static const char reply[] = "{\"ok\":true}\n";
            [[maybe_unused]] const ssize_t sent =
                ::send(peer, reply, sizeof reply - 1, MSG_NOSIGNAL);
            ::close(peer);
        });
    });
    const int status = application.exec();
    ::unlink(path.c_str());
    return status;
}
