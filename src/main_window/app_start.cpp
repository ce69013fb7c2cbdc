/*
 * Sets up the form, runs the message loop and shows an exception that escapes either. The form is
 * filled and configured before the loop starts, and raise requests are hooked up last.
 */
#include "main_window/app_start.h"

#include "forms/application.h"
#include "forms/first_window.h"
#include "main_window/unit1.h"
#include "main_window/window_texts.h"
#include "sweep/missing_lists.h"

int StartApplication(const std::string& firstMemo1Line, bool dryRun, TFirstWindowServer* raiseServer)
{
    try {
        Application->Initialize();
        Application->SetTitle(kAppTitle);
        Application->CreateForm(Form1);
        // Must precede StartAsConfigured, so that a run begun there is already dry.
        if (dryRun)
            Form1->SetDryRunRequested(true);
        Form1->FolderLine = firstMemo1Line;
        if (!firstMemo1Line.empty())
            Form1->Memo1->Lines.Add(firstMemo1Line);
        // A folder with nothing to check yet says what to write, and where,
        // before any click.
        for (const std::string& line : StartGuidanceLines())
            Form1->Memo1->Lines.Add(line);
        Form1->StartAsConfigured();
        if (raiseServer)
            raiseServer->OnRaise = [] {
                if (Form1)
                    Form1->BringToFront();
            };
        Application->Run();
    } catch (const Exception& e) {
        Application->ShowException(e);
    } catch (...) {
        Application->ShowException(Exception(""));
    }
    // Reached after a caught exception too; the caller's server outlives this call and must not
    // keep the hook.
    if (raiseServer)
        raiseServer->OnRaise = nullptr;
    return 0;
}
