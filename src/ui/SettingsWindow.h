// The settings window: the settings that are not on the main window. It edits them in its
// controls only; OK and Apply copy them into the settings, hand the graph its style, redraw it
// and save the file; Cancel and the close box drop every edit. Layout: Setting_Form.
#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>

#include "ui/Setting_Form.h"

struct Plant;

class SettingsWindow : public QDialog {
    Q_OBJECT
public:
    // `applied` runs after OK or Apply have copied the controls into p.Settings and before the
    // file is saved: the owner hands the graph its style, redraws it and shows its own copies.
    SettingsWindow(Plant& p, std::function<void()> applied, QWidget* owner);

    // Opens the window in `slot`, or brings the open one to the front without refilling it;
    // `page` (PageSetup, PageLog, PageGraph) is selected, -1 keeps the page (the first one
    // in a new window). A new window is filled from the settings and centred on `owner`.
    static SettingsWindow* Open(QPointer<SettingsWindow>& slot, Plant& p, std::function<void()> applied,
                                QWidget* owner, int page);

    SettingForm& form() { return form_; }
    // The popup menus' auto-scroll toggles: the check boxes follow, so OK keeps the toggle.
    void SetGraphAutoScroll(bool on);
    void SetLogAutoScroll(bool on);

    // "Применить": read back, hand over, save; the window stays. A value the controller cannot
    // work with is asked about first; false when the operator chose to go back to it (nothing
    // is read back then).
    bool Apply();

    // Closed (OK, Cancel, Escape, the close box): the window deletes itself.
    void done(int r) override;
    bool IsClosed() const { return closed_; }

private:
    void ChooseColor();
    bool AskToKeep(const std::vector<UnworkableValue>& unworkable);

    bool closed_ = false;
    Plant& plant_;
    std::function<void()> applied_;
    SettingForm form_;
};
