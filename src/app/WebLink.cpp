/*
 * Feeds the web page's server from the running program. Start reads the settings, starts the
 * server and hooks the message log; each Tick then copies the program state into one view, hands
 * over the new graph samples and publishes the view. Stop undoes the hook before it stops the
 * server.
 */
#include "app/WebLink.h"

#include "control/logic.h"
#include "core/Plant.h"
#include "core/ProgramState.h"
#include "graph/Graph.h"
#include "log/Log.h"
#include "ui/WinFunct.h"
#include "web/WebConfig.h"

std::unique_ptr<WebLink> WebLink::Start(Plant& p, GraphModule& graph, std::vector<WebStartNote>& notes) {
    WebConfig cfg;
    std::string warning;
    const bool on = ResolveWebConfig(p.Settings.Web, p.ProgramDir, cfg, warning);
    // Noted before the on/off test, so the warning is kept even when the page stays off.
    if (!warning.empty()) notes.push_back({warning, LogWarn});
    if (!on) return nullptr;
    const std::string where = "http://" + (cfg.Listen.find(':') != std::string::npos ? "[" + cfg.Listen + "]" : cfg.Listen) +
                              ":" + std::to_string(cfg.Port) + "/";
    auto link = std::make_unique<WebLink>(p, graph, std::move(cfg));
    std::string why;
    if (!link->server_.Start(why)) {
        notes.push_back({"Веб-страница не запущена: " + why, LogWarn});
        return nullptr;
    }
    // Every line from here on reaches the page too; the tap that was there is kept.
    WebServer* server = &link->server_;
    auto previous = p.LogTap;
    // The lambda holds a raw pointer into the link, so the tap must be taken back before the link
    // is destroyed.
    p.LogTap = [previous, server](const std::string& text, uint8_t level, const LocalTime& at) {
        if (previous) previous(text, level, at);
        server->AddLogLine(text, level, at);
    };
    link->tapped_ = true;
    link->previousTap_ = previous;
    notes.push_back({"Веб-страница установки: " + where, LogInfo});
    return link;
}

WebLink::WebLink(Plant& p, GraphModule& graph, WebConfig cfg) : p_(p), graph_(graph), server_(std::move(cfg)) {}

WebLink::~WebLink() { Stop(); }

void WebLink::Tick(const ProgramState& s) {
    const ProgVarRec& pv = s.ProgVar;
    for (int role = RoleSafety1; role <= RoleSensor6; ++role) {
        // The window's rule: a stale reading keeps the text it had.
        std::string text;
        if (TemperatureText(pv, role, text)) view_.Points[static_cast<size_t>(role - 1)] = text;
    }
    const Logic_Col1& c1 = pv.Logic.Col1;
    view_.Col1Status = c1.Status;
    view_.Col1Mode = ModeName(c1.Mode);
    view_.Col1Text = s.Text(DisplayText::Col1Status);
    view_.Pwm = s.Text(DisplayText::PWM);
    view_.Volume1 = s.Text(DisplayText::Volume1);
    view_.Volume2 = s.Text(DisplayText::Volume2);
    view_.Col2Work = pv.Logic.Col2.Work;
    view_.Col3Work = pv.Logic.Col3.Work;
    view_.Col3PinMax = pv.Logic.Col3.PinMax;
    view_.Col3PinMin = pv.Logic.Col3.PinMin;
    view_.Pin6 = pv.Logic.d6_Pin;
    view_.Alarm = pv.Logic.Alarm;
    view_.OutputWord = s.OutputWord;
    // Copied every tick, so a colour changed in the settings shows with the next publish.
    view_.Colors = p_.Settings.Color;
    TakeHistory();
    server_.Publish(view_);
}

// The seconds the graph took since the last tick; the whole history when it began anew (a new
// day) or the page has had none yet. The history is the export's while an export runs.
void WebLink::TakeHistory() {
    // The counters stay untouched, so the seconds skipped here go out on the first tick after the
    // export.
    if (graph_.ExportRunning) return;
    const GraphHistory& h = graph_.History;
    // With 100 samples sent and 103 present under the same first date, only the last three go out.
    // A shorter history or another first date sends everything from index 0; the date catches a
    // new history that has already grown as long as the old one.
    const bool restarted = !historyStarted_ || h.size() < historySent_ || (!h.empty() && h.front().Date != historyFirst_) ||
                           (h.empty() && historySent_ > 0);
    const size_t from = restarted ? 0 : historySent_;
    // A restart goes on even with an empty history, so the server is told of it.
    if (!restarted && from == h.size()) return;
    std::vector<WebSample> fresh;
    fresh.reserve(h.size() - from);
    for (size_t i = from; i < h.size(); ++i) fresh.push_back({h[i].Date, h[i].Termo});
    server_.AddSamples(std::move(fresh), restarted);
    historyStarted_ = true;
    historySent_ = h.size();
    historyFirst_ = h.empty() ? 0 : h.front().Date;
}

void WebLink::Stop() {
    // False when Start failed before hooking the log, and on the destructor's call after an
    // explicit Stop; the log's tap is then left alone.
    if (tapped_) {
        p_.LogTap = previousTap_;
        tapped_ = false;
    }
    server_.Stop();
}
