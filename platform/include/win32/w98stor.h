// The request of the drive maker's Windows 98 storage driver, sent with DeviceIoControl on
// the driver's symbolic name with one buffer as input and output. Every field is an unsigned
// value of pointer width (the driver's 32-bit fields widened for this machine's pointers), so
// the offsets are those of the 32-bit request times two.
#pragma once

#include "devioctl.h"

#define IOCTL_W98STOR_REQUEST 0x00220000u

#define W98STOR_KIND_PASS_THROUGH 0
#define W98STOR_KIND_TEST_READY 1
#define W98STOR_KIND_PASS_THROUGH_LUN 2

// Length the test-ready request puts in DataLength.
#define W98STOR_TEST_READY_LENGTH 6

typedef struct _W98STOR_REQUEST {
    ULONG_PTR Kind;
    ULONG_PTR Cdb;        // pointer to the command block
    ULONG_PTR CdbLength;
    ULONG_PTR Data;       // pointer to the data
    ULONG_PTR DataLength;
    ULONG_PTR DataIn;     // 1 = data from the device, otherwise 0
    ULONG_PTR Status;     // pointer to a ULONG the driver writes: 0 = success
    ULONG_PTR Reserved;   // 0
} W98STOR_REQUEST, *PW98STOR_REQUEST;

// The form with a logical unit (kind 2).
typedef struct _W98STOR_REQUEST_LUN {
    W98STOR_REQUEST Request;
    ULONG_PTR Lun;
} W98STOR_REQUEST_LUN, *PW98STOR_REQUEST_LUN;

// Status words the driver writes besides 0.
#define W98STOR_STATUS_CHECK_CONDITION 2u
#define W98STOR_STATUS_BAD_REQUEST 0x80000001u
#define W98STOR_STATUS_TIMEOUT 0x80000002u
