/*
 * Defines the runtime class records, each linked to its base, which let a program test ancestry
 * and create objects by class.
 */
#include "tolvarn2/platform/CObject.h"

#include "tolvarn2/platform/CDialog.h"
#include "tolvarn2/platform/CWnd.h"

namespace tolvarn2 {

// Compares record addresses, so a class counts as derived from itself.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
    for (const CRuntimeClass* cls = this; cls != nullptr; cls = cls->m_pBaseClass) {
        if (cls == base) return TRUE;
    }
    return FALSE;
}

CObject* CRuntimeClass::CreateObject() const { return m_pfnCreateObject != nullptr ? m_pfnCreateObject() : nullptr; }

const CRuntimeClass CObject::runtimeClass{"CObject", nullptr, nullptr};
const CRuntimeClass CWnd::runtimeClass{"CWnd", &CObject::runtimeClass, []() -> CObject* { return new CWnd; }};
// Without a factory, CreateObject returns null here.
const CRuntimeClass CDialog::runtimeClass{"CDialog", &CWnd::runtimeClass, nullptr};

}  // namespace tolvarn2
