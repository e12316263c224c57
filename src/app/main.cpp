#include "app/MainJobs.h"
#include "app/VorlinApplication.h"
#include "app/WinCover.h"
#include "app/WinMain.h"

#include <QStyleFactory>

int main(int argc, char** argv) {
    VorlinApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));

    // The splash is painted before anything slow happens.
    TfrmCover cover;
    cover.show();
    QApplication::processEvents();

    // Titles stay exactly the captions: no application display name, which Qt would append
    // to each of them. The desktop file name ties the windows to the menu entry.
    QGuiApplication::setDesktopFileName("vorlin");
    TfrmMain frmMain; // its FormCreate sets the title to the product title
    cover.setMainWindow(&frmMain);
    frmMain.show();
    frmMain.jobs().AddCommandLineFiles(app.arguments().mid(1));
    return app.exec();
}
