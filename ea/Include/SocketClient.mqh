//+------------------------------------------------------------------+
//| SocketClient: one named line link to host:port, plain or TLS.    |
//| Connects on demand, never more often than its retry interval    |
//| (doubled after each failure up to its longest back-off), sends   |
//| whole lines and hands out received lines without blocking.      |
//| The terminal allows a host only when it is listed under Tools >  |
//| Options > Expert Advisors; until then every connect fails.      |
//+------------------------------------------------------------------+
#define LINK_RX_CAPACITY   65536
#define LINK_CHUNK_CHARS   4096
#define LINK_SEND_CAPACITY 16400

struct SocketLink
  {
   string            name;
   string            host;
   int               port;
   bool              tls;
   uint              timeoutMs;
   uint              retryMs;
   uint              maxBackoffMs;
   int               socket;
   uint              backoffMs;
   ulong             nextAttemptMs;
   int               loggedError;   // the failure last logged, 0 while up
   uchar             rx[LINK_RX_CAPACITY];
   int               rxStart;
   int               rxEnd;
   bool              skipping;      // dropping the rest of an overlong line
  };

uchar g_linkSendBuf[LINK_SEND_CAPACITY];
uchar g_linkReadBuf[LINK_RX_CAPACITY];

void LinkConfigure(SocketLink &link, const string name, const string host, const int port, const bool tls,
                   const uint timeoutMs, const uint retryMs, const uint maxBackoffMs)
  {
   link.name = name;
   link.host = host;
   link.port = port;
   link.tls = tls;
   link.timeoutMs = timeoutMs;
   link.retryMs = retryMs;
   link.maxBackoffMs = maxBackoffMs;
   link.socket = INVALID_HANDLE;
   link.backoffMs = retryMs;
   link.nextAttemptMs = 0;
   link.loggedError = 0;
   link.rxStart = 0;
   link.rxEnd = 0;
   link.skipping = false;
  }

bool LinkIsConnected(SocketLink &link)
  {
   return link.socket != INVALID_HANDLE && SocketIsConnected(link.socket);
  }

void LinkDisconnect(SocketLink &link)
  {
   if(link.socket != INVALID_HANDLE)
      SocketClose(link.socket);
   link.socket = INVALID_HANDLE;
   link.rxStart = 0;
   link.rxEnd = 0;
   link.skipping = false;
  }

// No connection attempt before `ms` milliseconds from now.
void LinkHoldOff(SocketLink &link, const uint ms)
  {
   link.nextAttemptMs = GetTickCount64() + ms;
  }

// Logs a failed connection once per run of the same failure, in the form
// the desktop application's log diagnosis reads: the address tried, then
// " failed: " and the terminal's error code (4014: the host is not allowed).
void LinkFailed(SocketLink &link, const string step)
  {
   int error = GetLastError();
   if(error == 0)
      error = -1;
   LinkDisconnect(link);
   if(link.loggedError != error)
     {
      PrintFormat("[Vantorix] %s %s %s:%d failed: %d", link.name, step, link.host, link.port, error);
      link.loggedError = error;
     }
   LinkHoldOff(link, link.backoffMs);
   link.backoffMs = (uint)MathMin(link.backoffMs * 2, link.maxBackoffMs);
  }

bool LinkEnsureConnected(SocketLink &link)
  {
   if(LinkIsConnected(link))
      return true;
   LinkDisconnect(link);
   if(GetTickCount64() < link.nextAttemptMs)
      return false;
   ResetLastError();
   link.socket = SocketCreate();
   if(link.socket == INVALID_HANDLE)
     {
      LinkFailed(link, "socket for");
      return false;
     }
   if(!SocketConnect(link.socket, link.host, link.port, link.timeoutMs))
     {
      LinkFailed(link, "connect to");
      return false;
     }
   if(link.tls && !SocketTlsHandshake(link.socket, link.host))
     {
      LinkFailed(link, "TLS handshake with");
      return false;
     }
   PrintFormat("[Vantorix] %s connected at %s:%d", link.name, link.host, link.port);
   link.loggedError = 0;
   link.backoffMs = link.retryMs;
   return true;
  }

// Sends the first `count` bytes of the send buffer, all of them.
bool LinkSendBytes(SocketLink &link, int count)
  {
   while(count > 0)
     {
      int sent = link.tls ? SocketTlsSend(link.socket, g_linkSendBuf, count) : SocketSend(link.socket, g_linkSendBuf, count);
      if(sent <= 0)
         return false;
      if(sent >= count)
         return true;
      for(int i = sent; i < count; i++)
         g_linkSendBuf[i - sent] = g_linkSendBuf[i];
      count -= sent;
     }
   return true;
  }

// Sends the line and its line feed; a failure closes the link.
bool LinkSendLine(SocketLink &link, const string &line)
  {
   if(!LinkIsConnected(link))
      return false;
   string text = line + "\n";
   int len = StringLen(text);
   int pos = 0;
   while(pos < len)
     {
      int chars = MathMin(LINK_CHUNK_CHARS, len - pos);
      // Never split a UTF-16 surrogate pair between two pieces.
      ushort last = StringGetCharacter(text, pos + chars - 1);
      if(chars > 1 && pos + chars < len && last >= 0xD800 && last <= 0xDBFF)
         chars--;
      int bytes = StringToCharArray(StringSubstr(text, pos, chars), g_linkSendBuf, 0, WHOLE_ARRAY, CP_UTF8);
      if(bytes > 0 && g_linkSendBuf[bytes - 1] == 0)
         bytes--;
      if(bytes > 0 && !LinkSendBytes(link, bytes))
        {
         PrintFormat("[Vantorix] %s connection lost", link.name);
         LinkDisconnect(link);
         return false;
        }
      pos += chars;
     }
   return true;
  }

// Reads what has arrived, without waiting.
void LinkReceive(SocketLink &link)
  {
   if(link.rxStart > 0)
     {
      int kept = link.rxEnd - link.rxStart;
      for(int i = 0; i < kept; i++)
         link.rx[i] = link.rx[link.rxStart + i];
      link.rxStart = 0;
      link.rxEnd = kept;
     }
   int room = LINK_RX_CAPACITY - link.rxEnd;
   if(room <= 0)
      return;
   int got = 0;
   if(link.tls)
      got = SocketTlsReadAvailable(link.socket, g_linkReadBuf, room);
   else
     {
      uint readable = SocketIsReadable(link.socket);
      if(readable == 0)
         return;
      got = SocketRead(link.socket, g_linkReadBuf, (uint)MathMin((int)readable, room), 0);
     }
   if(got < 0)
     {
      LinkDisconnect(link);
      return;
     }
   if(got > 0)
      ArrayCopy(link.rx, g_linkReadBuf, link.rxEnd, 0, got);
   link.rxEnd += got;
  }

// The next complete line (without its line end); false when none is there.
bool LinkPollLine(SocketLink &link, string &line)
  {
   if(!LinkIsConnected(link))
      return false;
   bool received = false;
   while(true)
     {
      int newline = -1;
      for(int i = link.rxStart; i < link.rxEnd; i++)
        {
         if(link.rx[i] == 10)
           {
            newline = i;
            break;
           }
        }
      if(newline < 0)
        {
         if(link.rxStart == 0 && link.rxEnd >= LINK_RX_CAPACITY)
           {
            // A line longer than the buffer cannot be a command of ours.
            PrintFormat("[Vantorix] %s sent an overlong line; dropped", link.name);
            link.rxEnd = 0;
            link.skipping = true;
           }
         if(received)
            return false;
         LinkReceive(link);
         received = true;
         if(!LinkIsConnected(link))
            return false;
         continue;
        }
      int start = link.rxStart;
      int end = newline;
      link.rxStart = newline + 1;
      if(link.skipping)
        {
         link.skipping = false;
         continue;
        }
      if(end > start && link.rx[end - 1] == 13)
         end--;
      if(end == start)
         continue;
      line = CharArrayToString(link.rx, start, end - start, CP_UTF8);
      return true;
     }
   return false;
  }
//+------------------------------------------------------------------+
