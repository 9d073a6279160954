/*
 * Ties a service's two log notes to one object's lifetime.
 */
#include "app/startup_services.h"

#include "bus/app_message_ids.h"
#include "app/drop_and_power.h"
#include "app/service_log.h"
#include "foundation/drawing.h"

#include <cstdio>
#include <cstring>

// Only the pointer is kept, so the name must outlive the object.
CStandInService::CStandInService(const char* name) : m_name(name) { NoteService(m_name, true); }

CStandInService::~CStandInService() { NoteService(m_name, false); }
