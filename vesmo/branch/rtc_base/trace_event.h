#pragma once

// Trace events ("JBMaxFrames", "PacedSend", ...) are kept at their places in
// the code but record nothing: every macro compiles to nothing and does not
// evaluate its arguments.

#define TRACE_EVENT0(category, name) \
  do {                               \
  } while (0)
#define TRACE_EVENT1(category, name, arg1_name, arg1_val) TRACE_EVENT0(category, name)
#define TRACE_EVENT2(category, name, arg1_name, arg1_val, arg2_name, arg2_val) TRACE_EVENT0(category, name)
#define TRACE_EVENT_INSTANT0(category, name) TRACE_EVENT0(category, name)
#define TRACE_EVENT_INSTANT1(category, name, arg1_name, arg1_val) TRACE_EVENT0(category, name)
#define TRACE_EVENT_INSTANT2(category, name, arg1_name, arg1_val, arg2_name, arg2_val) TRACE_EVENT0(category, name)
#define TRACE_EVENT_ASYNC_BEGIN0(category, name, id) TRACE_EVENT0(category, name)
#define TRACE_EVENT_ASYNC_BEGIN1(category, name, id, arg1_name, arg1_val) TRACE_EVENT0(category, name)
#define TRACE_EVENT_ASYNC_BEGIN2(category, name, id, arg1_name, arg1_val, arg2_name, arg2_val) \
  TRACE_EVENT0(category, name)
#define TRACE_EVENT_ASYNC_STEP0(category, name, id, step) TRACE_EVENT0(category, name)
#define TRACE_EVENT_ASYNC_STEP1(category, name, id, step, arg1_name, arg1_val) TRACE_EVENT0(category, name)
#define TRACE_EVENT_ASYNC_END0(category, name, id) TRACE_EVENT0(category, name)
#define TRACE_EVENT_ASYNC_END1(category, name, id, arg1_name, arg1_val) TRACE_EVENT0(category, name)
#define TRACE_EVENT_ASYNC_END2(category, name, id, arg1_name, arg1_val, arg2_name, arg2_val) \
  TRACE_EVENT0(category, name)
#define TRACE_COUNTER1(category, name, value) TRACE_EVENT0(category, name)
#define TRACE_COUNTER_ID1(category, name, id, value) TRACE_EVENT0(category, name)
