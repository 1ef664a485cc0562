// KOVA3_Verifier: the factory verifier. Ends with 0 after its Exit button,
// through ProgramEnd: a camera whose driver never answered keeps what its
// threads use, and the process then ends without freeing anything.
#include "KOVA_II_Plus_Verifier.h"

#include "KovaCore/ProgramEnd.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int code;
    {
        verifier::KOVA_II_Plus_Verifier window;
        window.show();
        code = QApplication::exec();
    }
    ProgramEnd::end(code);
}
