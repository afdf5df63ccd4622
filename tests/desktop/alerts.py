"""The program's open boxes as a screen reader finds them on the
accessibility bus, on X11 and on Wayland alike."""

from desktop import role_is, text_of, walk


def frame_controls(top):
    """The close controls of a frame the program draws round top itself
    (on a compositor that draws none); none under a window manager."""
    return [n for n in walk(top) if role_is(n, "PUSH_BUTTON") and n.name == "Close"]


def open_boxes(program):
    """The open boxes, oldest first, each a dict: caption, texts (the
    labels that say something), buttons (the box's own, the frame's close
    control not among them), close (that control, if drawn), icon (whether
    a picture shows beside the text) and node (the box's accessible)."""
    showing = program.desktop.atspi().STATE_SHOWING
    found = []
    for top in program.top_levels():
        try:
            if not role_is(top, "ALERT"):
                continue
            close = frame_controls(top)
            texts, buttons, icon = [], [], False
            for n in walk(top):
                if n in close:
                    continue
                if role_is(n, "LABEL") and text_of(n):
                    texts.append(text_of(n))
                elif role_is(n, "LABEL") or role_is(n, "IMAGE"):
                    # The picture beside the text: present but empty and
                    # hidden when a box has no icon.
                    e = n.queryComponent().getExtents(0)
                    if e.width > 0 and e.height > 0 and n.getState().contains(showing):
                        icon = True
                elif role_is(n, "PUSH_BUTTON"):
                    buttons.append(n)
            found.append({"caption": top.name, "texts": texts, "buttons": buttons, "close": close, "icon": icon,
                          "node": top})
        except Exception:
            continue  # a box that closed while we looked
    return found
