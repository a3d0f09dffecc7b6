// Run-time class information: a class record names the class and its base.
#pragma once

#include "tolvarn2/platform/WinTypes.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

class CObject;

struct CRuntimeClass {
    LPCSTR m_lpszClassName;
    const CRuntimeClass* m_pBaseClass;  // null for CObject
    CObject* (*m_pfnCreateObject)();    // null: not creatable from its class record

    BOOL IsDerivedFrom(const CRuntimeClass* base) const;
    // Null when the class is not creatable.
    CObject* CreateObject() const;
};

// A class with a record declares
//     static const CRuntimeClass runtimeClass;
//     const CRuntimeClass* GetRuntimeClass() const override { return &runtimeClass; }
// and defines the record with its name and &Base::runtimeClass.
class CObject {
public:
    CObject() = default;
    virtual ~CObject() = default;
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    virtual const CRuntimeClass* GetRuntimeClass() const { return &runtimeClass; }
    BOOL IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }

    static const CRuntimeClass runtimeClass;
};

}  // namespace tolvarn2
#pragma GCC visibility pop
