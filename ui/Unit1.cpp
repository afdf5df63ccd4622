/*
 * Drives a prank window: timer ticks fill a progress bar, and at 100 four message boxes appear in
 * turn, while the button shows one box and exits.
 */
#include "Unit1.h"

TForm1* Form1;

PUBLISHED_TABLE(TForm1,
    PUBLISHED_FIELD(Label1),
    PUBLISHED_FIELD(ProgressBar1),
    PUBLISHED_FIELD(Timer1),
    PUBLISHED_FIELD(Button1),
    PUBLISHED_METHOD(Timer1Timer),
    PUBLISHED_METHOD(Button1Click))

TForm1::TForm1(TComponent* Owner) : TForm(Owner)
{
}

void TForm1::Timer1Timer(TObject* Sender)
{
    (void)Sender;
    // Counting from 0, the steps reach 99 and then 102, so this exact test relies on the bar
    // capping Position at 100.
    if (ProgressBar1->Position != 100) {
        ProgressBar1->Position = ProgressBar1->Position + 3;
        return;
    }
    // Stop the timer before the first box: a modal box still dispatches timer messages, so further
    // ticks would re-enter here and stack up more boxes.
    Form1->Timer1->Enabled = false;
    Application->MessageBox("Sakei padaryti gera darba... isivaizduok, jog  esu blogesnis u\x9e tave "
                            "ir pasirinkau pati pikciausia varianta...",
                            "Alert!", MB_OK);
    Application->MessageBox("...ir ka tik istryniau tavo visus failus, dokumentus ir sugadinau windowsus",
                            "Alert!", MB_OK);
    Application->MessageBox("Tikiuosi nesi sugadinta ir ka nors ismokai, nes vos neigyjai daugiau problemu. ",
                            "Alert!", MB_OK);
    Application->MessageBox("Mano geras darbas bus neistrinti nieko ir nesugadinti. Bent vienas bus is musu "
                            "geresnis nei kitas :). Sekmes.",
                            "Alert!", MB_OK);
}

void TForm1::Button1Click(TObject* Sender)
{
    (void)Sender;
    Application->MessageBox("Windows was almost Infected! By vorp ;)", "Alert!", MB_OK);
    rtl::_exit(0);
}
