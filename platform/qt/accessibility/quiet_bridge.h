// Keeps off the terminal what Qt's bridge says of a question every reader
// of at-spi 2.62 asks as a matter of course and no Qt answers: the
// application's own bus address (GetApplicationBusAddress), for a
// connection of the reader's straight to the program. The question is
// still refused as before, and the reader goes on over the accessibility
// bus; only the warning of it goes.
#pragma once

namespace qtui::accessibility {

// Due once, on the GUI thread, before the bridge is built; every other
// message goes on to the handler that was there before, as it would have.
void QuietUnansweredQuestions();

}  // namespace qtui::accessibility
