#pragma once

// Every message class, for endpoints that handle many of them.

#include "messages/CloseRequest.h"
#include "messages/DeviceFound.h"
#include "messages/DeviceNotFound.h"
#include "messages/HelpRequest.h"
#include "messages/HelpResponse.h"
#include "messages/MidiIdRequest.h"
#include "messages/MidiIdResponse.h"
#include "messages/NextPackageRequest.h"
#include "messages/NextPackageResponse.h"
#include "messages/OpenMidiDevice.h"
#include "messages/ProductInfoRequest.h"
#include "messages/ProductInfoResponse.h"
#include "messages/ProgressUpdate.h"
#include "messages/SVNNumberRequest.h"
#include "messages/SVNUpdate.h"
#include "messages/TextMessage.h"
#include "messages/UpdateButtonDisable.h"
#include "messages/UpdateButtonEnable.h"
#include "messages/UpdateRequest.h"
#include "messages/UpdateStatus.h"
