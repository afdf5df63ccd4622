#include "platform/qt/wayland/driver.h"

#include <QtGlobal>

#include <cstring>

#include "platform/linux/ending/shown_value.h"
#include "platform/qt/wayland/density.h"
#include "platform/qt/wayland/display.h"
#include "platform/qt/wayland/frame.h"

namespace qtui {

std::unique_ptr<WaylandDriver> WaylandDriver::Open(std::string* problem)
{
    *problem = WaylandProblem();
    if (!problem->empty()) return nullptr;
    // Decided before Qt is told the density, or its boxes' fonts and its
    // style's metrics are sized for none: the output's report came with
    // the check, and the resources are a file. Qt's own frame plugin draws
    // buttons the program's windows do not have, so where the compositor
    // draws no frames the program draws its own.
    return std::unique_ptr<WaylandDriver>(new WaylandDriver(WaylandDensity(), !CompositorDrawsFrames()));
}

std::string WaylandDriver::Name() const { return "Wayland display " + ending::ShownValue(WaylandDisplayName()); }

void WaylandDriver::PointQtHere() const
{
    qputenv("QT_QPA_PLATFORM", "wayland");
    ForgetWaylandSettings();
}

bool WaylandDriver::Lost(bool ask) const { return CompositorLost(ask); }

bool WaylandDriver::TellsOfBreak(const QString& message) const
{
    return message.startsWith(QLatin1String("The Wayland connection broke")) ||
           message.startsWith(QLatin1String("The Wayland connection experienced a fatal error"));
}

// Qt's Wayland plugin is told to load no client buffer integration
// (ForgetWaylandSettings), and says so in two lines when it starts.
bool WaylandDriver::ReportsOwnChoice(const QMessageLogContext& context, const QString& message) const
{
    return context.category != nullptr && std::strcmp(context.category, "qt.qpa.wayland") == 0 &&
           (message.startsWith(QLatin1String("Failed to load client buffer integration:")) ||
            message.startsWith(QLatin1String("Available client buffer integrations:")));
}

QMargins WaylandDriver::FrameWindow(QWidget* window) const
{
    if (!ownFrames_) return {};
    AddOwnFrame(window);
    return OwnFrameMargins();
}

}  // namespace qtui
