"""What the program shows, as a user reads it back (Unicode): one home for
every suite that drives a real window or page."""

TITLE = "Galejo buti ir blogiau..."
HEADLINE = "O galejo buti daug blogiau... "
ALERTS = [
    "Sakei padaryti gera darba... isivaizduok, jog  esu blogesnis u\u017e tave "
    "ir pasirinkau pati pikciausia varianta...",
    "...ir ka tik istryniau tavo visus failus, dokumentus ir sugadinau windowsus",
    "Tikiuosi nesi sugadinta ir ka nors ismokai, nes vos neigyjai daugiau problemu. ",
    "Mano geras darbas bus neistrinti nieko ir nesugadinti. Bent vienas bus is musu "
    "geresnis nei kitas :). Sekmes.",
]
EXIT_ALERT = "Windows was almost Infected! By vorp ;)"
