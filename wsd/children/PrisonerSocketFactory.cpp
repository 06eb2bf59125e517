#include "PrisonerSocketFactory.hpp"

#include "PrisonerRequestDispatcher.hpp"
#include "StreamSocket.hpp"

std::shared_ptr<Socket> PrisonerSocketFactory::create(int fd)
{
    return StreamSocket::create<StreamSocket>(fd, false,
                                              std::make_shared<PrisonerRequestDispatcher>(),
                                              StreamSocket::ReadType::ReadExpectDescriptor);
}
