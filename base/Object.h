// The root object: every class of the system answers its own class name, tests whether it is of a
// named class (or derived from it) and finds its sub-object of a named class, without the language's
// run-time type information. Objects live on the global heap.
#pragma once
#include <cstddef>
#include <cstdint>

static_assert(sizeof("あ") == 3, "narrow string literals must be compiled as code page 932");

// Order of two narrow texts as unsigned bytes; a null text sorts as the empty one where the other is
// empty. The name test of every class-name comparison.
int32_t CompareText(const char* a, const char* b);

class UVOObject {
 public:
  static constexpr const char* kClassName = "UVOObject";

  UVOObject() = default;
  virtual ~UVOObject() = default;

  virtual const char* GetClassName() const;
  // 1 when the object is of the named class or derived from it, else 0 (exact, case-sensitive).
  virtual int32_t IsKindOf(const char* className) const;
  // The address of the object's sub-object of the named class, or null.
  virtual void* DynamicCast(const char* className);

  int32_t IsSameClass(const UVOObject* other) const;

  static void* operator new(size_t size) noexcept;
  static void* operator new(size_t size, void* place) noexcept { return place; }
  static void* operator new(size_t size, const char* file, int line) noexcept;  // extra arguments ignored
  static void operator delete(void* memory);
  static void operator delete(void*, void*) noexcept {}
  static void operator delete(void* memory, const char* file, int line);
};

// The release used when a constructor fails inside a new-expression.
void DefaultHeapRelease(void* memory);

// Declares the naming operations of a class; UVO_IMPLEMENT_CLASS defines them for one direct base,
// UVO_IMPLEMENT_CLASS2 for two (asked in declaration order). Nested classes give their full name
// ("Outer::Inner") with UVO_DECLARE_CLASS_AS.
#define UVO_DECLARE_CLASS_AS(nameText)                                \
 public:                                                              \
  static constexpr const char* kClassName = nameText;                 \
  const char* GetClassName() const override { return kClassName; }    \
  int32_t IsKindOf(const char* className) const override;             \
  void* DynamicCast(const char* className) override;

#define UVO_DECLARE_CLASS(Class) UVO_DECLARE_CLASS_AS(#Class)

#define UVO_IMPLEMENT_CLASS(Class, Base)                                       \
  int32_t Class::IsKindOf(const char* className) const {                       \
    return CompareText(className, kClassName) == 0 || Base::IsKindOf(className); \
  }                                                                            \
  void* Class::DynamicCast(const char* className) {                            \
    if (CompareText(className, kClassName) == 0) return this;                  \
    if (Base::IsKindOf(className)) return Base::DynamicCast(className);        \
    return nullptr;                                                            \
  }

#define UVO_IMPLEMENT_CLASS2(Class, Base1, Base2)                               \
  int32_t Class::IsKindOf(const char* className) const {                        \
    return CompareText(className, kClassName) == 0 || Base1::IsKindOf(className) || \
           Base2::IsKindOf(className);                                          \
  }                                                                             \
  void* Class::DynamicCast(const char* className) {                             \
    if (CompareText(className, kClassName) == 0) return this;                   \
    if (Base1::IsKindOf(className)) return Base1::DynamicCast(className);       \
    if (Base2::IsKindOf(className)) return Base2::DynamicCast(className);       \
    return nullptr;                                                             \
  }

// DynamicCast with a catch-all guard: null for a null object, a mismatch, or an object pointer that
// faults (stale or foreign).
void* SafeDynamicCast(UVOObject* object, const char* className);

template <class T>
T* SafeCast(UVOObject* object) {
  return static_cast<T*>(SafeDynamicCast(object, T::kClassName));
}
