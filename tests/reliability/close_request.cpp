// Asks a window to close the way a window manager does: a WM_DELETE_WINDOW
// client message, for a screen that has no window manager to send it.
//     galejo_close_request WINDOW_ID
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Blocks for the server's answer, so each call costs one round trip. The 0 passed as
// only_if_exists has the server create a missing name, which leaves XCB_ATOM_NONE to mean that the
// request itself failed.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WINDOW_ID\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    // Base 0 takes both decimal and 0x-prefixed ids: "0x1f" gives 31, while "31x" stops at the x
    // and is refused below.
    unsigned long window = std::strtoul(argv[1], &end, 0);
    if (end == argv[1] || *end != '\0' || window == 0) {
        std::fprintf(stderr, "%s: not a window id: %s\n", argv[0], argv[1]);
        return 2;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "%s: cannot open the display\n", argv[0]);
        return 1;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    // Format 32 makes the server treat the payload as 32-bit items, matching the data32 fields
    // filled below.
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window);
    event.type = Atom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = Atom(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    xcb_void_cookie_t sent = xcb_send_event_checked(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                                    reinterpret_cast<const char*>(&event));
    // Waits until the server has handled the request, so the event is out before the disconnect
    // and a bad window id comes back as an error.
    xcb_generic_error_t* error = xcb_request_check(connection, sent);
    int status = 0;
    if (error != nullptr || event.type == XCB_ATOM_NONE || event.data.data32[0] == XCB_ATOM_NONE) {
        std::fprintf(stderr, "%s: could not send the close request to %s\n", argv[0], argv[1]);
        status = 1;
    }
    std::free(error);
    xcb_disconnect(connection);
    return status;
}
