#pragma once
// The process's five factory registries. Each accessor gives a counted
// reference to the single registry of its kind, made on first use; the
// first thread to install one wins and the others drop their own.
//
// While this unit runs it serves the server engine's "<Registry>" instance
// requests (the class activator hook) and zbDisconnectObject (the
// disconnect hook, through the class stub that serves the object).

#include "remoting/zbrbTypes.h"

TzbIntf<IzbClassFactoryRegistry> zbGetClassFactoryRegistry();
TzbIntf<IzbClassStubFactoryRegistry> zbGetClassStubFactoryRegistry();
TzbIntf<IzbInterfaceStubFactoryRegistry> zbGetInterfaceStubFactoryRegistry();
TzbIntf<IzbClassProxyFactoryRegistry> zbGetClassProxyFactoryRegistry();
TzbIntf<IzbInterfaceProxyFactoryRegistry> zbGetInterfaceProxyFactoryRegistry();

// The process class activator: the class factory registry.
TzbIntf<IzbClassActivator> zbGetClassActivator();

// What the disconnect hook does: the Disconnect of the class stub that
// serves aObject, or the failure of finding one.
uint32_t zbDisconnectRemoteObject(TObject* aObject);
