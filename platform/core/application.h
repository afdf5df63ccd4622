// TApplication: owns the forms, runs the event loop, shows message boxes
// and errors. There is one, reachable as Application.
#pragma once

#include <functional>
#include <memory>
#include <new>

#include "backend.h"
#include "exception.h"
#include "form.h"
#include "object.h"
#include "platform_errors.h"

class TApplication : public TComponent {
public:
    explicit TApplication(std::unique_ptr<backend::Backend> backend);
    ~TApplication() override;

    // The program file's name without folder and extension.
    AnsiString Title;

    void Initialize() {}

    // Creates a form owned by the application. Reference points at the form
    // before its constructor runs; the first form created is the main form.
    template <class T> void CreateForm(T** Reference);

    // Shows the main form and handles events until it is closed.
    void Run();
    void Terminate();

    // A modal box over the main form; returns IDOK once dismissed.
    int MessageBox(const char* Text, const char* Caption, int Flags);
    // An error box with the exception's message, the title as caption and
    // an error icon.
    void ShowException(Exception* E);

    TForm* MainForm() const { return mainForm_; }
    AnsiString ClassName() const override { return "TApplication"; }

    // For the class library: input from the user is dropped while a box is
    // open; every event runs with errors shown rather than propagated, by
    // the same two handlers as the program's entry.
    void HandleInput(const std::function<void()>& handler);
    void HandleEvent(const std::function<void()>& handler);
    // For the class library: the only way to the backend. What it throws
    // reaches the caller as an Exception with its message.
    template <class F> decltype(auto) CallBackend(F&& call)
    {
        return TranslatePlatformErrors([&]() -> decltype(auto) { return std::forward<F>(call)(*backend_); });
    }

private:
    template <class T> void CreateFormNow(T** Reference);
    void FormCreated(TForm* form);

    std::unique_ptr<backend::Backend> backend_;
    TForm* mainForm_ = nullptr;
    int openBoxes_ = 0;
    bool terminated_ = false;
};

extern TApplication* Application;

// The title the application takes from its program file's path.
AnsiString TitleFromPath(const std::string& path);

template <class T> void TApplication::CreateForm(T** Reference)
{
    // Whatever fails while the form is made reaches the program's entry as
    // an Exception with its message, as it would reach HandleEvent's.
    TranslatePlatformErrors([&] { CreateFormNow(Reference); });
}

template <class T> void TApplication::CreateFormNow(T** Reference)
{
    void* storage = ::operator new(sizeof(T));
    *Reference = static_cast<T*>(storage);
    T* form = nullptr;
    try {
        form = new (storage) T(this);
    } catch (...) {
        *Reference = nullptr;
        ::operator delete(storage);
        throw;
    }
    try {
        form->LoadDescription();
    } catch (...) {
        *Reference = nullptr;
        delete form;
        throw;
    }
    FormCreated(form);
}
