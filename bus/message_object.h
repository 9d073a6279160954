#pragma once
// Messages whose value is an object (a song, a list, a widget, a task, an answer to fill in). The
// value carries the object's address; these are the one place it is turned into a value and back, so
// that senders and receivers name the object's type and never cast the integer themselves.
//   sender:    SendAppMessage(kRemoveSongs, MessageValue(songs), this);
//   receiver:  CContainerList* songs = MessageObject<CContainerList>(value);
// A posted object may be gone by the time the message is delivered: PostAppMessageHoldingObject holds
// a reference-counted object until then (a reference the main thread takes: never from the audio
// thread, which must not take the reference lock).

#include "bus/message_dispatcher.h"
#include "foundation/lock.h"

#include <cstdint>
#include <type_traits>

template <class T>
intptr_t MessageValue(T* object)
{
    static_assert(!std::is_void_v<T>, "name the object's type");
    return reinterpret_cast<intptr_t>(object);
}

template <class T>
T* MessageObject(intptr_t value)
{
    return reinterpret_cast<T*>(value);
}

// Whether the message carries exactly this object (comparing, with no assumption that it still lives).
// Name the type the sender carried when it is a base of the object's (MessageCarries<CGUIElement>(...)):
// a base's address may differ from the object's.
template <class T>
bool MessageCarries(intptr_t value, const T* object)
{
    return value == reinterpret_cast<intptr_t>(object);
}

// Thread: not the audio thread. Posts `object` as the value and keeps it alive until delivery.
template <class T>
void PostAppMessageHoldingObject(int message, T* object, void* sender)
{
    static_assert(std::is_base_of_v<CReferenceCounter, T>, "only a reference-counted object can be held");
    PostAppMessageHolding(message, MessageValue(object), sender, object);
}
