// Clang thread-safety annotations: which lock guards which data, and which
// functions take, give back or need a lock. Clang checks them with
// -Wthread-safety; other compilers see nothing.
//
//   base::Mutex lock_;
//   int count_ XQT_GUARDED_BY(lock_);
//   void Bump() XQT_REQUIRES(lock_);
#ifndef XQT_BASE_THREAD_ANNOTATIONS_H_
#define XQT_BASE_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define XQT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define XQT_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks ("mutex" names the kind in messages).
#define XQT_CAPABILITY(name) XQT_THREAD_ANNOTATION(capability(name))
// A class that takes a lock in its constructor and gives it back in its
// destructor.
#define XQT_SCOPED_CAPABILITY XQT_THREAD_ANNOTATION(scoped_lockable)

// A member read and written only with the lock held.
#define XQT_GUARDED_BY(x) XQT_THREAD_ANNOTATION(guarded_by(x))
// A pointer member whose pointee is read and written only with the lock held.
#define XQT_PT_GUARDED_BY(x) XQT_THREAD_ANNOTATION(pt_guarded_by(x))

// The caller holds the lock(s) and still does on return.
#define XQT_REQUIRES(...) XQT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function takes the lock(s) (with no argument on a lock's own method:
// the object itself) and returns holding them.
#define XQT_ACQUIRE(...) XQT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function takes the lock when it returns `result`.
#define XQT_TRY_ACQUIRE(...) XQT_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The function gives back lock(s) the caller held.
#define XQT_RELEASE(...) XQT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The caller must not hold the lock(s): the function takes them itself.
#define XQT_EXCLUDES(...) XQT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function returns a reference to the given lock.
#define XQT_RETURN_CAPABILITY(x) XQT_THREAD_ANNOTATION(lock_returned(x))
// Tells the analysis the lock is held here (checked at run time, if at all,
// by the lock itself).
#define XQT_ASSERT_CAPABILITY(x) XQT_THREAD_ANNOTATION(assert_capability(x))

// Turns the analysis off for one function whose locking it cannot follow;
// say why beside each use.
#define XQT_NO_THREAD_SAFETY_ANALYSIS XQT_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // XQT_BASE_THREAD_ANNOTATIONS_H_
