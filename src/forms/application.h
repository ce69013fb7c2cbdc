#pragma once
// Module forms: the window classes (application, form, controls, memo,
// status bar, timer) on Qt. Qt stays inside: headers only forward-declare
// its types, and no other module includes it (the layering test checks).
// Uses platform.
//
// The application object: title, message loop, forms and the standard
// exception display.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms/form.h"
#include "platform/exception.h"

class QApplication;

class TApplication {
public:
    // Creates the Qt application; there is one per process (see Application).
    TApplication(int& argc, char** argv);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    void Initialize() {}
    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title) { title_ = title; }

    // Constructs a form, stores it in reference and fires its OnCreate. The
    // first form created is the main form; closing it ends Run.
    template <class T>
    void CreateForm(T*& reference)
    {
        auto form = std::make_unique<T>();
        reference = form.get();
        AddForm(std::move(form))->AfterConstruction();
    }
    // Destroys a form made by CreateForm (test hook) and clears reference.
    template <class T>
    void DestroyForm(T*& reference)
    {
        RemoveForm(reference);
        reference = nullptr;
    }
    TForm* MainForm() const { return mainForm_; }

    // Shows the main form and runs the message loop until it is closed.
    void Run();
    // Handles every pending window message, then returns.
    void ProcessMessages();
    // Ends Run once the message loop gets back to it.
    void Terminate();
    // Off: closing or hiding the last window does not end Run (a program
    // that lives on in the tray); Terminate does.
    void SetQuitOnLastWindowClosed(bool quit);

    // The standard exception display: an error box captioned with the title,
    // showing the message with a full stop appended when it does not end in one.
    void ShowException(const Exception& e);
    // Runs a handler as the message loop does; what it throws is displayed.
    void HandleEvent(const std::function<void()>& handler) noexcept;
    // Runs handler once the message loop gets to it (as HandleEvent), after
    // what is already pending: for what must wait until the window is up.
    void Post(std::function<void()> handler);
    // Post, callable from any thread: a worker hands an event over to the
    // window's thread this way and never waits for it.
    void PostFromThread(std::function<void()> handler);

    // Test hook: replaces the message box; receives caption and text (Shift_JIS).
    // An empty function restores the real box. Returns the previous one.
    using MessageBoxFn = std::function<void(const std::string& caption, const std::string& text)>;
    MessageBoxFn SetMessageBox(MessageBoxFn box);

private:
    TForm* AddForm(std::unique_ptr<TForm> form);
    void RemoveForm(TForm* form);

    std::unique_ptr<QApplication> qt_;
    std::string title_;
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
    MessageBoxFn messageBox_;
};

extern TApplication* Application;
