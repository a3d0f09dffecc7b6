// Fitting texts with the font metrics of the control's widget.
#include <QFontMetrics>
#include <functional>

#include "Window_qt.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/CWnd.h"
#include "tolvarn2/platform/Messages.h"
#include "tolvarn2/platform/TextFitting.h"

namespace tolvarn2 {

namespace platform {

CString FitOnOneLine(const CWnd& control, const CString& part, const std::function<CString(const CString&)>& compose) {
    const HWND handle = control.m_hWnd;
    return ui::OnWindowThread(handle, [&]() -> CString {
        const ui::NativeWindow* native = ui::NativeWindow::FromHandle(handle);
        const QWidget* widget = native != nullptr ? native->Widget() : nullptr;
        // With no widget there is no font or width to measure by, so the text is returned whole.
        if (widget == nullptr) return compose(part);
        const QFontMetrics metrics(widget->font());
        const auto fits = [&](const CString& text) {
            return metrics.horizontalAdvance(ui::ToQString(text)) <= widget->width();
        };
        const CString whole = compose(part);
        if (fits(whole)) return whole;
        // The widest shortened part with which the whole fits, found by halving.
        const QString full = ui::ToQString(part);
        // The bounds are pixel widths for the part alone. The search relies on a wider part making
        // a wider whole.
        int low = 0;
        int high = metrics.horizontalAdvance(full);
        // Stays the answer when no candidate fits, so the result can still be wider than the
        // control.
        CString best = compose(ui::FromQString(metrics.elidedText(full, Qt::ElideMiddle, 0)));
        while (low < high) {
            // Rounds up so that the range always shrinks: with low 4 and high 5 it tries 5, while
            // rounding down would try 4 again and, if that fits, never end.
            const int middle = low + (high - low + 1) / 2;
            const CString candidate = compose(ui::FromQString(metrics.elidedText(full, Qt::ElideMiddle, middle)));
            if (fits(candidate)) {
                best = candidate;
                low = middle;
            } else {
                high = middle - 1;
            }
        }
        return best;
    });
}

}  // namespace platform

}  // namespace tolvarn2
