// What the page offers the backend: the functions of page.js, linked in as
// the program's imports. Texts cross as Windows-1252 bytes with their length;
// the page decodes them once, as it puts them on screen.
//
// Colours cross as one number: 0xRRGGBB, or one of the system colours below.
// Font styles cross as the bits below.
#pragma once

extern "C" {

enum { kPageButtonFace = -1, kPageWindowText = -2 };
enum { kPageBold = 1, kPageItalic = 2, kPageUnderline = 4, kPageStrikeOut = 8 };

// What happens on the page, in the order it happened.
enum { kPageTick = 1, kPageClick = 2, kPageCloseRequest = 3, kPageBoxDismissed = 4 };

int galejo_density(void);
// The density the page's frames and boxes have their designed sizes at.
void galejo_set_parts_density(int density);
int galejo_text_height(const char* face, int faceLength, int height, int style);
int galejo_text_width(const char* face, int faceLength, int height, int style, const char* text, int length);
// Writes the program file's path, returns its length in bytes.
int galejo_program_path(char* buffer, int size);

int galejo_new_window(const char* caption, int captionLength, int left, int top, int clientWidth,
                      int clientHeight, int color, int closeBox, const char* icon, int iconLength);
int galejo_add_label(int window, int left, int top, int width, int height, const char* text, int length,
                     const char* face, int faceLength, int fontHeight, int style, int color, int background);
int galejo_add_bar(int window, int left, int top, int width, int height, int min, int max, int position,
                   int smooth, const char* name, int nameLength);
int galejo_add_button(int window, int left, int top, int width, int height, const char* text, int length,
                      const char* face, int faceLength, int fontHeight, int style, int color, int tabStop,
                      int pressedByEnter);
void galejo_set_bar(int bar, int position);
void galejo_set_focus(int window, int control);
void galejo_show(int window);
// Takes a window, a control or a box off the page.
void galejo_remove(int element);

int galejo_start_timer(int intervalMs);
void galejo_stop_timer(int timer);

int galejo_open_box(int owner, const char* text, int length, const char* caption, int captionLength,
                    int errorIcon);

// The next thing that happened, if any: returns 0 when nothing is waiting.
int galejo_take_event(int* kind, int* subject);
// Returns once something has happened; the program's stack waits meanwhile.
void galejo_wait_event(void);
// The program's end: everything it showed and every timer gone.
void galejo_end(int status);
// Never returns: the stack of a program that has ended stays parked.
void galejo_wait_forever(void);
}
