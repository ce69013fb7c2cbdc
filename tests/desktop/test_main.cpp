// Start-up tests run without a display, in an empty working folder.
#include <QByteArray>
#include <QtGlobal>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "forms/application.h"
#include "support/temp_folder.h"

// Sets up the process once, so all tests share one application object.
int main(int argc, char** argv)
{
    // Qt picks its platform when the application starts; a non-empty value already set wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    ::testing::InitGoogleTest(&argc, argv);
    const testsupport::TempFolder folder("sarakiyo_start");
    if (chdir(folder.Path().c_str()) != 0)
        return 2;
    // Declared after folder, so destroyed before it.
    TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
