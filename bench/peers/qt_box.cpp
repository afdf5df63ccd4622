// The plainest Qt 6 program with galejo's alerts: no window of its own, only
// the five message boxes, one after another, each once the last was dismissed.
#include <QApplication>
#include <QMessageBox>

#include "alert_texts.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    for (int number = 1; number <= 5; ++number)
        QMessageBox::information(nullptr, peers::kCaption, peers::Alert(number));
    return 0;
}
