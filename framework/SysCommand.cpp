#include <iostream>

#include "framework/SysCommand.h"

const SysCommand SysCommand::EndOfState(std::string("EndOfState"));
const SysCommand SysCommand::EndOfParameter(std::string("EndOfParameter"));
const SysCommand SysCommand::Start(std::string("Start"));
const SysCommand SysCommand::Reset(std::string("Reset"));
const SysCommand SysCommand::Suspend(std::string("Suspend"));
