#pragma once
// The body of a thread that listens on a message bus until it is told to stop: a GLib main
// loop of the thread's own and a private connection to the bus, which nothing else in the
// process shares, so that the thread can close it when it leaves.

#include <gio/gio.h>

namespace drivlet::platform {

class BusThreadLoop {
  public:
    // Made before the thread starts, so that requestStop() can reach the loop at any moment.
    BusThreadLoop();
    ~BusThreadLoop();
    BusThreadLoop(const BusThreadLoop&) = delete;
    BusThreadLoop& operator=(const BusThreadLoop&) = delete;

    GMainContext* context() const { return context_; }
    GCancellable* cancellable() const { return cancellable_; }

    // From any thread: ends run(). A stop that comes before run() begins is not lost.
    void requestStop();

    // On the thread, before anything else: makes the loop's context the thread's default.
    void enter();
    // On the thread: a private connection to the bus; null when there is none or the loop
    // was stopped meanwhile.
    GDBusConnection* connect(GBusType bus);
    // On the thread: runs the loop until requestStop().
    void run();
    // On the thread, last: closes the connection (if any) and gives up the context.
    void leave();

  private:
    GMainContext* const context_;
    GMainLoop* const loop_;
    GCancellable* const cancellable_;
    GDBusConnection* connection_ = nullptr;
};

}  // namespace drivlet::platform
