#pragma once

#include "core/subtitles/SubtitleScreen.h"

#include <functional>
#include <memory>
#include <optional>

namespace sonvela {

class AppModel;

// What the application model asks of the floating subtitle panel. The panel window implements it and
// keeps a non-owning reference back to the model; the model owns the panel from its creation until
// the model goes. Every call runs on the main thread.
class SubtitlePanelControl {
public:
    virtual ~SubtitlePanelControl() = default;

    // Window state read when subtitles are published.
    virtual double frameWidth() const = 0;
    virtual bool isVisible() const = 0;
    // The screen the panel is on, or nothing when it is on none.
    virtual std::optional<SubtitleScreen> screen() const = 0;

    // Shows the panel in front of other windows, then refreshes its status interaction and its
    // adjustment halo.
    virtual void orderFront() = 0;
    // Re-evaluates from the model's double-click switch and light-effect switch and size whether the
    // status indicator takes double-clicks and its context menu, and where its click area sits.
    virtual void refreshStatusInteraction() = 0;
    // Removes the saved frame (not for a display-validation model) and puts the panel back at its
    // default bottom-centre place and width for these rows and font size.
    virtual void resetPosition(int rows, double fontSize) = 0;
    // True: the panel takes the mouse and comes to the front with its halo. False: a running move or
    // resize ends, the halo goes and clicks pass through again. Both refresh the status interaction.
    virtual void setAdjustmentMode(bool adjusting) = 0;
    // Applies `width` (points) clamped to the screen and saves the frame (not for a display-validation
    // model).
    virtual void setRecommendedWidth(double width) = 0;
    // Stores the rows and font size and resizes to at least the minimum height for them.
    virtual void updateHeight(int rows, double fontSize) = 0;
    // Ends a move or resize by the user: after a move the panel asks the model for the automatic
    // recommendations of its screen; after a resize it switches the automatic width off. Then the model
    // publishes the subtitles again, since the rows break at the panel's width.
    virtual void finishGesture() = 0;
};

// How the model creates its one subtitle panel, for itself as the panel's model.
using SubtitlePanelFactory = std::function<std::unique_ptr<SubtitlePanelControl>(AppModel& model)>;

} // namespace sonvela
