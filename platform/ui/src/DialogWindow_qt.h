// A dialog's window: a QDialog with its controls, built from a template.
#pragma once

#include <QDialog>
#include <QEventLoop>
#include <QFont>
#include <memory>
#include <vector>

#include "Window_qt.h"
#include "tolvarn2/platform/DialogTemplate.h"
#include "tolvarn2/platform/Messages.h"
#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

namespace platform::ui {

// Pixels of a dialog unit from the dialog font: the average character width (a quarter
// of it per horizontal unit) and the character height (an eighth per vertical unit).
struct DialogBaseUnits {
    int x;
    int y;
};
DialogBaseUnits BaseUnitsOf(const QFont& font);
QFont DialogFontOf(const DialogTemplate& dialogTemplate);
// a * b / c rounded half away from zero.
int MulDiv(int a, int b, int c);

class DialogWindow;

class DialogWidget : public QDialog {
public:
    explicit DialogWidget(QWidget* owner);
    void SetWindow(DialogWindow* window) { m_window = window; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    DialogWindow* m_window = nullptr;
};

class DialogWindow : public NativeWindow {
public:
    // Null when a control's class or style is not provided.
    static std::unique_ptr<DialogWindow> Create(const DialogTemplate& dialogTemplate, QWidget* owner);
    ~DialogWindow() override;

    DialogWidget* Dialog() const { return m_dialog.get(); }
    const std::vector<std::unique_ptr<NativeWindow>>* Children() const override { return &m_children; }
    NativeWindow* Child(int id) const;
    NativeWindow* FirstTabStop() const;
    int DefaultButtonId() const { return m_defaultButtonId; }

    LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // The modal run: shows the dialog and waits for End.
    int RunModal();
    void End(int result);
    bool Ended() const { return m_ended; }
    int Result() const { return m_result; }

    // Sends WM_DESTROY to the dialog and its controls, then detaches their objects.
    void SendDestroy();

    // True while WM_PAINT is handled: a CPaintDC may paint then.
    bool Painting() const { return m_painting; }
    void SetPainting(bool painting) { m_painting = painting; }

private:
    DialogWindow(std::unique_ptr<DialogWidget> dialog, DWORD style);

    std::unique_ptr<DialogWidget> m_dialog;
    std::vector<std::unique_ptr<NativeWindow>> m_children;
    int m_defaultButtonId = 0;
    bool m_ended = false;
    int m_result = 0;
    QEventLoop* m_loop = nullptr;
    HICON m_bigIcon = nullptr;
    HICON m_smallIcon = nullptr;
    bool m_painting = false;
};

}  // namespace platform::ui

}  // namespace tolvarn2
