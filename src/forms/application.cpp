/*
 * Owns the Qt application and the forms, runs the message loop and shows what handlers throw.
 * Posted handlers, from this thread or another, reach HandleEvent through Qt's event queue, and it
 * passes exceptions to ShowException.
 */
#include "forms/application.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>

#include "forms/qt_text.h"

TApplication* Application = nullptr;

// QApplication keeps referring to argc and argv, so both must outlive this object.
TApplication::TApplication(int& argc, char** argv) : qt_(std::make_unique<QApplication>(argc, argv))
{
    Application = this;
}

TApplication::~TApplication()
{
    // Forms go newest first, while Application and the Qt application still exist for their
    // destructors.
    while (!forms_.empty())
        forms_.pop_back();
    mainForm_ = nullptr;
    Application = nullptr;
}

TForm* TApplication::AddForm(std::unique_ptr<TForm> form)
{
    TForm* raw = form.get();
    forms_.push_back(std::move(form));
    if (!mainForm_)
        mainForm_ = raw;
    return raw;
}

void TApplication::RemoveForm(TForm* form)
{
    if (mainForm_ == form)
        mainForm_ = nullptr;
    auto it = std::find_if(forms_.begin(), forms_.end(), [form](const auto& f) { return f.get() == form; });
    // Erasing destroys the form; a null or unknown pointer changes nothing.
    if (it != forms_.end())
        forms_.erase(it);
}

void TApplication::Run()
{
    if (mainForm_ && !mainForm_->Visible())
        mainForm_->Show();
    // Without a visible main form the loop is not entered, as no window could be closed to end it.
    if (!mainForm_ || !mainForm_->Visible())
        return;
    QApplication::exec();
}

void TApplication::Post(std::function<void()> handler)
{
    QTimer::singleShot(0, qt_.get(), [this, handler = std::move(handler)] { HandleEvent(handler); });
}

void TApplication::PostFromThread(std::function<void()> handler)
{
    QMetaObject::invokeMethod(
        qt_.get(), [this, handler = std::move(handler)] { HandleEvent(handler); }, Qt::QueuedConnection);
}

void TApplication::ProcessMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::Terminate()
{
    QCoreApplication::quit();
}

void TApplication::SetQuitOnLastWindowClosed(bool quit)
{
    QApplication::setQuitOnLastWindowClosed(quit);
}

void TApplication::ShowException(const Exception& e)
{
    std::string text = e.Message;
    // An empty message becomes "."; "Stop" becomes "Stop.".
    if (text.empty() || text.back() != '.')
        text += '.';
    if (messageBox_) {
        messageBox_(title_, text);
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), ToQString(title_), ToQString(text));
}

void TApplication::HandleEvent(const std::function<void()>& handler) noexcept
{
    // Nothing may escape a noexcept function: an exception thrown by ShowException itself would
    // end the program.
    try {
        handler();
    } catch (const Exception& e) {
        ShowException(e);
    } catch (...) {
        // Anything else is shown as an exception without a message.
        ShowException(Exception(""));
    }
}

TApplication::MessageBoxFn TApplication::SetMessageBox(MessageBoxFn box)
{
    MessageBoxFn old = std::move(messageBox_);
    messageBox_ = std::move(box);
    return old;
}
