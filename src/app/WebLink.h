// The phone page as the program runs it: started from [Web] of the settings, fed once per
// control tick from the tick's program state and the day's graph, every message-log line.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "web/WebServer.h"

struct Plant;
struct ProgramState;
struct GraphModule;

// A line for the message log that start-up writes once the run's log file is named: the page
// starts before that, so that it hears a restart's first lines, and its own would reach the
// window only.
struct WebStartNote {
    std::string text;
    int level;
};

class WebLink {
public:
    // Starts the page's server when [Web] asks for it; what the operator should know is added
    // to notes. Null when the page is off or cannot start: then nothing listens.
    // Main thread, once, after the settings are loaded; the graph must outlive the link.
    static std::unique_ptr<WebLink> Start(Plant& p, GraphModule& graph, std::vector<WebStartNote>& notes);

    WebLink(Plant& p, GraphModule& graph, WebConfig cfg);
    ~WebLink();

    // After every control tick: the tick's state and the graph's new seconds.
    void Tick(const ProgramState& s);
    // Shut-down: the page's connections close; the message log's tap goes back to what it was.
    void Stop();

    WebServer& Server() { return server_; }

private:
    void TakeHistory();

    Plant& p_;
    GraphModule& graph_;
    WebServer server_;
    WebView view_;
    size_t historySent_ = 0;
    int32_t historyFirst_ = 0;
    bool historyStarted_ = false;
    bool tapped_ = false;
    std::function<void(const std::string&, uint8_t, const LocalTime&)> previousTap_;
};
