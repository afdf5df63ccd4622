// Fonts as the core describes them, in Qt's terms.
#pragma once

#include <QFont>
#include <QString>

#include <thread>

#include "platform/core/backend.h"

namespace qtui {

// Fontconfig reads its configuration (some seventy files) and its caches
// the first time anyone asks it for a font, which is the headline's measure,
// before the window can map. Begun on a thread of its own while the toolkit
// starts, that reading is done by the time the measure comes. Due once the
// environment is settled, since fontconfig reads it: setting a variable
// while another thread reads the environment is not safe.
class FontconfigStart {
public:
    FontconfigStart();
    // Waits for the thread: fontconfig's own start-up is safe to run on two
    // threads at once, but the second would do the whole of it again.
    ~FontconfigStart() { Wait(); }
    void Wait();
    FontconfigStart(const FontconfigStart&) = delete;
    FontconfigStart& operator=(const FontconfigStart&) = delete;

private:
    std::thread reading_;
};

// The Qt font for a core font, its height taken as the core means it.
QFont ToQFont(const backend::Font& font);
// Ascent plus descent in pixels: what the core calls the text height.
int CellHeight(const QFont& font);
// The width a line of text takes in pixels, rounded up.
int TextAdvance(const QFont& font, const QString& text);

}  // namespace qtui
