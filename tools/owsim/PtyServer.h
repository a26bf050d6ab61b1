// Serves a simulated bus on a pseudo-terminal: the program under test opens the slave side as
// its serial port; every character it sends is answered on the master side with the echo the
// bus model gives, at the speed the slave side is set to.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "OwSim.h"

namespace owsim {

class PtyServer {
public:
    // realTiming: each echo is sent one character time (10 bits at the line speed) after the
    // previous one, as on a real wire; otherwise at once.
    PtyServer(std::shared_ptr<Bus> bus, bool realTiming);
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Creates the pseudo-terminal (raw mode). False with a message on failure.
    bool Open(std::string& error);
    const std::string& SlavePath() const { return slave_; }

    // The adapter pulled out: the terminal goes away, the client's open port hangs up. Only
    // from tick (the serving thread). Plug makes a new terminal (SlavePath changes).
    void Unplug();
    bool Plug(std::string& error);
    bool Plugged() const { return master_ >= 0; }

    // Serves until stop is set. tick runs about every 50 ms (the scenario clock), also while
    // unplugged.
    void Run(const std::atomic<bool>& stop, const std::function<void()>& tick = {});

    // Run on a thread of its own; Stop (or the destructor) ends it.
    bool Start(std::string& error, std::function<void()> tick = {});
    void Stop();

private:
    std::shared_ptr<Bus> bus_;
    bool realTiming_;
    int master_ = -1;
    int slaveKeep_ = -1;  // keeps the terminal alive between the client's opens
    std::string slave_;
    bool unplugged_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace owsim
