// Accounts: this application has no sign-in service, so there is never a
// member record or a remote configuration. The repositories still exist so
// the start-up load and its callers read them the same way as the others.
export type Member = never;
export type RemoteConfiguration = never;

export const memberRepository = {
  async getMyMember(): Promise<Member | null> {
    return null;
  },
};

export const configurationRepository = {
  async getConfiguration(): Promise<RemoteConfiguration | null> {
    return null;
  },
};
