// The main window.
#pragma once

#include "platform/core/classlib.h"

// The published table in the .cpp names these components and handlers, so a rename here must be
// repeated there.
class TForm1 : public TForm {
public:
    TLabel* Label1;
    TProgressBar* ProgressBar1;
    TTimer* Timer1;
    TButton* Button1;

    void Timer1Timer(TObject* Sender);
    void Button1Click(TObject* Sender);

    explicit TForm1(TComponent* Owner);
    const TPublishedTable& Published() const override;
};

extern TForm1* Form1;
